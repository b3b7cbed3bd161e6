#include "ResultMeanings.h"

namespace kyfetch {

namespace {

struct Meaning {
    int32_t code;
    const char* text;
};

const Meaning kMeanings[] = {
    {0, "success"},
    {1, "out of memory"},
    {2, "the URL is not valid"},
    {3, "no connection for the URL (the scheme is not http or https, or out of memory)"},
    {5, "no body stream after the response (or a bad one)"},
    {7, "the body was not read completely"},
    {13, "a receive of the body timed out"},
    {14, "the body was refused by its receiver"},
    {15, "a text of the request (User-Agent, user name, header line) holds CR, LF or NUL, or "
         "a header line is not NAME: VALUE; nothing was sent"},
    {16, "too many redirects"},
    {17, "a redirect to a scheme kyfetch cannot fetch"},
    {18, "a redirect whose Location is not a URL to fetch"},
    {19, "the answer is not the byte range asked for (no 206 from its first byte)"},
    {20, "no exchange took place"},
    {22, "socket not opened (host or port unreachable, name not resolved, or the proxy "
         "negotiation failed)"},
    {23, "request not sent completely"},
    {24, "no response header"},
    {25, "response header invalid"},
    {28, "request method not supported"},
    {30, "time-out"},
    {31, "security provider unavailable"},
    {32, "TLS handshake failed"},
    {33, "the server's certificate is not trusted"},
    {34, "the server's certificate does not match the host name"},
    {35, "the TLS CA file cannot be read"},
    {36, "the server's certificate has been revoked"},
    {37, "the revocation status of the server's certificate could not be learnt "
         "(--ssl-revoke-strict)"},
    {40, "the peer's Negotiate token did not complete mutual authentication"},
};

} // namespace

std::string resultMeaning(int32_t code) {
    for (const Meaning& meaning : kMeanings) {
        if (meaning.code == code) {
            return meaning.text;
        }
    }
    return "HTTP status " + std::to_string(code);
}

} // namespace kyfetch
