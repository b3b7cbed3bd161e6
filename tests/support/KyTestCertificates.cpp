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
    case KyServerCertificate::CommonNameOnly:
        return "common-name-only.pem";
    case KyServerCertificate::DecimalReading:
        return "decimal-reading.pem";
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
// its end, which openssl's -days allows) and the given extension lines.
testing::AssertionResult KyTestCertificates::sign(const char* name, const char* requestName,
                                                  const char* caName, const char* days,
                                                  const char* extensions) {
    const std::string extensionFile = std::string(name) + ".ext";
    if (!dir.writeFile(extensionFile, extensions)) {
        return testing::AssertionFailure() << "cannot write " << dir.file(extensionFile);
    }
    const std::string ca = caName;
    return run({"openssl", "x509", "-req", "-in", dir.file(requestName), "-CA",
                dir.file(ca + ".pem"), "-CAkey", dir.file(ca + ".key"), "-CAcreateserial", "-days",
                days, "-extfile", dir.file(extensionFile), "-out", dir.file(name)});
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
    testing::AssertionResult made =
        run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key(), "-out",
             dir.file("server.csr"), "-subj", "/CN=kytest-server"});
    struct Signing {
        KyServerCertificate kind;
        const char* request;
        const char* ca;
        const char* days;
        const char* extensions;
    };
    const Signing signings[] = {
        {KyServerCertificate::Good, "server.csr", "ca", "30", kLoopbackNames},
        {KyServerCertificate::Expired, "server.csr", "ca", "-1", kLoopbackNames},
        {KyServerCertificate::OtherName, "server.csr", "ca", "30",
         "subjectAltName=DNS:other.example\n"},
        {KyServerCertificate::UnknownCa, "server.csr", "stranger-ca", "30", kLoopbackNames},
        {KyServerCertificate::CommonNameOnly, "localhost.csr", "ca", "30",
         "basicConstraints=CA:FALSE\n"},
        {KyServerCertificate::DecimalReading, "server.csr", "ca", "30",
         "subjectAltName=IP:177.0.0.1\n"},
    };
    if (made) {
        made = run({"openssl", "req", "-new", "-key", key(), "-out", dir.file("localhost.csr"),
                    "-subj", "/CN=localhost"});
    }
    for (const Signing& signing : signings) {
        if (made) {
            made = sign(fileOf(signing.kind), signing.request, signing.ca, signing.days,
                        signing.extensions);
        }
    }
    return made;
}

} // namespace kytest

#endif
