#include "http/KyDownloaderConfig.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/KySimpleOStream.h"
#include "http/KyHeaderLine.h"

namespace LW_HTTP {

namespace {

constexpr char kDefaultUserAgent[] = "Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)";
constexpr char kDefaultCacheFolder[] = "qvcache/";

// A new zero-terminated array holding text and then suffix; null when memory
// ran out.
char* copyWithSuffix(const char* text, const char* suffix) {
    const size_t textLength = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    char* copy = new (std::nothrow) char[textLength + suffixLength + 1];
    if (copy != nullptr) {
        std::memcpy(copy, text, textLength);
        // The one byte more is the suffix's own terminator, so an empty suffix still ends the
        // copy: "ab" with "" copies 2 bytes, then the zero.
        std::memcpy(copy + textLength, suffix, suffixLength + 1);
    }
    return copy;
}

// Replaces the array in field by a copy of text and suffix. The copy is made
// before the old array goes, so text may point into it.
void replaceArray(char*& field, const char* text, const char* suffix) {
    char* copy = copyWithSuffix(text, suffix);
    // This runs even when the copy failed, which leaves field null. A later call still works from
    // there, as delete[] accepts null.
    delete[] field;
    field = copy;
}

} // namespace

// The default folder already ends in a separator, so no suffix is passed here, unlike in
// setCacheFolder.
KyDownloaderConfig::KyDownloaderConfig()
    : userAgent(copyWithSuffix(kDefaultUserAgent, "")),
      cacheFolder(copyWithSuffix(kDefaultCacheFolder, "")) {}

KyDownloaderConfig::~KyDownloaderConfig() {
    delete[] userAgent;
    delete[] cacheFolder;
}

int32_t KyDownloaderConfig::setAuxiliaryText(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    auxiliaryText = text;
    return 1;
}

void KyDownloaderConfig::setUserAgent(const char* text) {
    if (text == nullptr || *text == 0) {
        return;
    }
    replaceArray(userAgent, text, "");
}

void KyDownloaderConfig::setCacheFolder(const char* text) {
    if (text == nullptr || *text == 0) {
        return;
    }
    // The caller gives the folder without its separator: "tmp" is stored as "tmp\".
    replaceArray(cacheFolder, text, "\\");
}

int32_t KyDownloaderConfig::setRequestMethod(const char* method) {
    if (method == nullptr) {
        return 0;
    }
    if (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0) {
        headRequest = method[0] == 'H' ? 1 : 0;
        return 1;
    }
    return 0;
}

KySimpleString KyDownloaderConfig::getHeaderLine(uint64_t index) const {
    return index < headerLines.size() ? *headerLines.at(index) : KySimpleString();
}

void KyDownloaderConfig::dump(KySimpleOStream& out) const {
    out << "KyDownloaderConfig Dump : " << endl;
    out << "proxy : " << proxyHost << endl;
    out << "proxy type : " << (proxyType == 1 ? "SOCKS" : "HTTP") << endl;
    out << "proxy port : " << proxyPort << endl;
    out << "proxy username : " << proxyUserName << endl;
    out << "proxy password : " << endl;
    out << "www username : " << wwwUserName << endl;
    out << "www password : " << endl;
    out << "use proxy : " << useProxy << endl;
    out << "use cache : " << useCache << endl;
    out << "use resume : " << useResume << endl;
    dumpChangedSettings(out);
}

void KyDownloaderConfig::dumpChangedSettings(KySimpleOStream& out) const {
    if (fetchDeadlineSeconds != 0) {
        out << "fetch deadline seconds : " << fetchDeadlineSeconds << endl;
    }
    if (connectTimeoutSeconds != 0) {
        out << "connect timeout seconds : " << connectTimeoutSeconds << endl;
    }
    if (fetchDeadlineMilliseconds != 0) {
        out << "fetch deadline milliseconds : " << fetchDeadlineMilliseconds << endl;
    }
    if (connectTimeoutMilliseconds != 0) {
        out << "connect timeout milliseconds : " << connectTimeoutMilliseconds << endl;
    }
    if (connectPhaseMilliseconds != 0) {
        out << "connect phase milliseconds : " << connectPhaseMilliseconds << endl;
    }
    if (reuseConnections != 0) {
        out << "reuse connections : " << reuseConnections << endl;
    }
    if (holdBodyInSocket != 0) {
        out << "hold body in socket : " << holdBodyInSocket << endl;
    }
    if (idleConnectionSeconds != 0) {
        out << "idle connection seconds : " << idleConnectionSeconds << endl;
    }
    if (basicFallback != 0) {
        out << "basic fallback : " << basicFallback << endl;
    }
    if (answerOnlyWithUserName != 0) {
        out << "answer only with user name : " << answerOnlyWithUserName << endl;
    }
    if (negotiate != 0) {
        out << "negotiate : " << negotiate << endl;
    }
    if (proxyNegotiate != 0) {
        out << "proxy negotiate : " << proxyNegotiate << endl;
    }
    if (directoryURLs != 0) {
        out << "directory urls : " << directoryURLs << endl;
    }
    if (maxRedirects != 0) {
        out << "max redirects : " << maxRedirects << endl;
    }
    for (uint64_t i = 0; i < headerLines.size(); ++i) {
        out << "header line : " << KyHeaderLine::masked(*headerLines.at(i)) << endl;
    }
    if (traceSink != nullptr) {
        out << "trace sink : set" << endl;
    }
    if (traceCredentials != 0) {
        out << "trace credentials : " << traceCredentials << endl;
    }
    if (allowHttps != 0) {
        out << "allow https : " << allowHttps << endl;
    }
    if (!caFile.isEmpty()) {
        out << "ca file : " << caFile << endl;
    }
    if (tlsInsecure != 0) {
        out << "tls insecure : " << tlsInsecure << endl;
    }
    if (tlsRevocation != 0) {
        out << "tls revocation : " << tlsRevocation << endl;
    }
    if (socksRemoteNames != 0) {
        out << "socks remote names : " << socksRemoteNames << endl;
    }
    if (ntlmV2 != 0) {
        out << "ntlm v2 : " << ntlmV2 << endl;
    }
    if (acceptAnyStatus != 0) {
        out << "accept any status : " << acceptAnyStatus << endl;
    }
    if (headRequest != 0) {
        out << "request method : HEAD" << endl;
    }
    if (rangeFirst >= 0) {
        char range[48];
        std::snprintf(range, sizeof range, "%lld-", static_cast<long long>(rangeFirst));
        if (rangeLast >= 0) {
            const size_t used = std::strlen(range);
            std::snprintf(range + used, sizeof range - used, "%lld",
                          static_cast<long long>(rangeLast));
        }
        out << "byte range : " << range << endl;
    }
    if (allAddresses != 0) {
        out << "all addresses : " << allAddresses << endl;
    }
    if (addressFamily != 0) {
        out << "address family : " << addressFamily << endl;
    }
    if (useSystemProxy != 0) {
        out << "use system proxy : " << useSystemProxy << endl;
    }
}

} // namespace LW_HTTP
