#include "KyTestCertificates.h"

#ifndef _WIN32

#include "KyRealPeerProcess.h"

namespace kytest {

namespace {

const char* fileOf(KyServerCertificate kind) {
    switch (kind) {
    case KyServerCertificate::Good:
        return "good.pem";
    case KyServerCertificate::Expired:
        return "expired.pem";
    case KyServerCertificate::OtherName:
        return "other-name.pem";
    case KyServerCertificate::UnknownCa:
        return "unknown-ca.pem";
    }
    return "";
}

const char* const kLoopbackNames = "subjectAltName=IP:127.0.0.1,DNS:localhost\n";

} // namespace

std::string KyTestCertificates::certificate(KyServerCertificate kind) const {
    return dir.file(fileOf(kind));
}

testing::AssertionResult KyTestCertificates::run(const std::vector<std::string>& argv) {
    std::string output;
    std::string error;
    if (!runProgram(argv, "", &output, &error)) {
        return testing::AssertionFailure() << "openssl " << argv[1] << ": " << error;
    }
    return testing::AssertionSuccess();
}

// Signs the server's request with caName for days (negative: already past
// its end, which openssl's -days allows) and the given names.
testing::AssertionResult KyTestCertificates::sign(const char* name, const char* caName,
                                                  const char* days, const char* altNames) {
    const std::string extensions = std::string(name) + ".ext";
    if (!dir.writeFile(extensions, altNames)) {
        return testing::AssertionFailure() << "cannot write " << dir.file(extensions);
    }
    const std::string ca = caName;
    return run({"openssl", "x509", "-req", "-in", dir.file("server.csr"), "-CA",
                dir.file(ca + ".pem"), "-CAkey", dir.file(ca + ".key"), "-CAcreateserial", "-days",
                days, "-extfile", dir.file(extensions), "-out", dir.file(name)});
}

testing::AssertionResult KyTestCertificates::make() {
    if (!dir.ok()) {
        return testing::AssertionFailure() << "no folder for the certificates";
    }
    for (const char* ca : {"ca", "stranger-ca"}) {
        const std::string name = ca;
        testing::AssertionResult made =
            run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 dir.file(name + ".key"), "-out", dir.file(name + ".pem"), "-days", "30", "-subj",
                 "/CN=kytest-" + name});
        if (!made) {
            return made;
        }
    }
    testing::AssertionResult request =
        run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key(), "-out",
             dir.file("server.csr"), "-subj", "/CN=kytest-server"});
    if (!request) {
        return request;
    }
    testing::AssertionResult signedAll =
        sign(fileOf(KyServerCertificate::Good), "ca", "30", kLoopbackNames);
    if (signedAll) {
        signedAll = sign(fileOf(KyServerCertificate::Expired), "ca", "-1", kLoopbackNames);
    }
    if (signedAll) {
        signedAll = sign(fileOf(KyServerCertificate::OtherName), "ca", "30",
                         "subjectAltName=DNS:other.example\n");
    }
    if (signedAll) {
        signedAll =
            sign(fileOf(KyServerCertificate::UnknownCa), "stranger-ca", "30", kLoopbackNames);
    }
    return signedAll;
}

} // namespace kytest

#endif
