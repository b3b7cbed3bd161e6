#include "KyNginxTlsPeer.h"

#ifndef _WIN32

namespace kytest {

KyNginxTlsPeer::KyNginxTlsPeer(const std::string& certificateFile, const std::string& keyFile,
                               const std::string& protocols) {
    listenWithTls();
    // The master process reads both files before it drops to nobody.
    addServerConfig("        ssl_certificate " + certificateFile + ";\n" +
                    "        ssl_certificate_key " + keyFile + ";\n" + "        ssl_protocols " +
                    protocols + ";");
}

std::string KyNginxTlsPeer::httpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
}

} // namespace kytest

#endif
