#include "KyNginxTlsPeer.h"

#ifndef _WIN32

namespace kytest {

KyNginxTlsPeer::KyNginxTlsPeer(const std::string& certificateFile, const std::string& keyFile,
                               const std::string& protocols) {
    // The master process reads both files before it drops to nobody.
    addServerConfig("        ssl_certificate " + certificateFile + ";\n" +
                    "        ssl_certificate_key " + keyFile + ";\n" + "        ssl_protocols " +
                    protocols + ";");
}

std::string KyNginxTlsPeer::httpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
}

// nginx's own configuration, with ssl on the listening socket.
bool KyNginxTlsPeer::configure(int port, std::string* error) {
    if (!KyNginxPeer::configure(port, error)) {
        return false;
    }
    std::string config = folder().readFile("nginx.conf");
    const std::string plain = "listen 127.0.0.1:" + std::to_string(port) + ";";
    const std::string::size_type at = config.find(plain);
    if (at == std::string::npos) {
        *error = "nginx.conf has no line '" + plain + "'";
        return false;
    }
    config.replace(at, plain.size(), "listen 127.0.0.1:" + std::to_string(port) + " ssl;");
    if (!folder().writeFile("nginx.conf", config)) {
        *error = "cannot write " + folder().file("nginx.conf");
        return false;
    }
    return true;
}

} // namespace kytest

#endif
