#ifndef KYHTTP_HTTP_KYURLCONNECTION_H
#define KYHTTP_HTTP_KYURLCONNECTION_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

class KyURL;
class KyDownloaderConfig;
class KyInputStream;

// One exchange for one URL. The connection owns neither its URL nor its
// configuration (both must outlive it) nor the body stream it hands out:
// whoever takes the stream from getInputStream deletes it.
class KyURLConnection {
public:
    KyURLConnection(KyURL* url, KyDownloaderConfig* config);
    // Frees nothing: the base owns nothing.
    virtual ~KyURLConnection();
    KyURLConnection(const KyURLConnection&) = delete;
    KyURLConnection& operator=(const KyURLConnection&) = delete;

    // What the last connect ended with: 20 to 31, or an HTTP status.
    virtual int32_t getResultCode();
    // The URL the connection was made for; not owned.
    virtual KyURL* getURL();
    // 1 when a 200 response arrived and its body stream is ready, else 0 with
    // the reason in getResultCode.
    virtual int32_t connect() = 0;
    // The body stream after a successful connect, else null. The caller deletes it.
    virtual KyInputStream* getInputStream() = 0;
    // 1 for exactly "GET" or "POST" (stored), else 0 with the method emptied.
    virtual int32_t setRequestMethod(const KySimpleString& method) = 0;
    // Stores a text the exchange carries along without using it; always 1.
    virtual int32_t setAuxiliaryText(const KySimpleString& text) = 0;
    // Whole seconds for each single send or receive; 0 means none.
    virtual void setTimeout(int32_t seconds) = 0;

protected:
    KyURL* url;
    KyDownloaderConfig* config;
    KyInputStream* inputStream = nullptr;
    int32_t resultCode = 0;
};

// True for a scheme (in lower case) that a fetch may go to: "http", and
// "https" when config admits it and this build speaks TLS.
bool isSchemeAdmitted(const KySimpleString& scheme, const KyDownloaderConfig& config);

// A new connection for a valid URL whose scheme isSchemeAdmitted, or null:
// for any other URL, a null URL or configuration, or when memory ran out.
KyURLConnection* openURLConnection(KyURL* url, KyDownloaderConfig* config);

} // namespace LW_HTTP

#endif
