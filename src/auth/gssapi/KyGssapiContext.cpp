#include "auth/gssapi/KyGssapiContext.h"

#include <gssapi/gssapi_ext.h>

#include <cstring>
#include <new>

#include "crypto/KyBase64.h"
#include "foundation/KyJoinedText.h"

namespace LW_HTTP {

namespace {

// SPNEGO, 1.3.6.1.5.5.2 (RFC 4178).
unsigned char kSpnegoOidBytes[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
// A user name with no realm reads as the default realm's.
unsigned char kUserNameOidBytes[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x01};
constexpr OM_uint32 kContextFlags = GSS_C_MUTUAL_FLAG;

gss_OID_desc spnegoOid() {
    return gss_OID_desc{sizeof kSpnegoOidBytes, kSpnegoOidBytes};
}

// The bytes of a Base64 token; false when it is not Base64 or memory ran out.
bool decodeToken(const KySimpleString& base64, KySimpleString& bytes) {
    for (uint64_t i = 0; i < base64.length(); ++i) {
        if (base64DigitValue(uint8_t(base64.charAt(i))) < 0 && base64.charAt(i) != '=') {
            return false;
        }
    }
    const int32_t length = int32_t(base64.length());
    uint8_t* decoded = new (std::nothrow) uint8_t[3 * uint64_t(length) / 4 + 1];
    if (decoded == nullptr) {
        return false;
    }
    const int32_t count = base64Decode(base64.cStr(), decoded, length);
    bytes.assignBytes(uint64_t(count), decoded);
    delete[] decoded;
    return bytes.length() == uint64_t(count);
}

void releaseBuffer(gss_buffer_desc& buffer) {
    OM_uint32 minor = 0;
    if (buffer.length != 0 || buffer.value != nullptr) {
        gss_release_buffer(&minor, &buffer);
    }
}

} // namespace

KyGssapiContext::~KyGssapiContext() {
    reset();
}

void KyGssapiContext::reset() {
    OM_uint32 minor = 0;
    if (context != GSS_C_NO_CONTEXT) {
        gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    }
    if (target != GSS_C_NO_NAME) {
        gss_release_name(&minor, &target);
    }
    if (credentials != GSS_C_NO_CREDENTIAL) {
        gss_release_cred(&minor, &credentials);
    }
    context = GSS_C_NO_CONTEXT;
    target = GSS_C_NO_NAME;
    credentials = GSS_C_NO_CREDENTIAL;
}

bool KyGssapiContext::importTarget(const KySimpleString& host) {
    KyJoinedText service;
    service.add("HTTP@").add(host);
    const KySimpleString name = service.take();
    if (host.isEmpty() || name.isEmpty()) {
        return false;
    }
    gss_buffer_desc buffer{name.length(), const_cast<char*>(name.cStr())};
    OM_uint32 minor = 0;
    return gss_import_name(&minor, &buffer, GSS_C_NT_HOSTBASED_SERVICE, &target) == GSS_S_COMPLETE;
}

bool KyGssapiContext::acquireCredentials(const KySimpleString& user,
                                         const KySimpleString& password) {
    OM_uint32 minor = 0;
    gss_OID_desc mechanism = spnegoOid();
    gss_OID_set_desc mechanisms{1, &mechanism};
    if (user.isEmpty()) {
        // The default credential cache's. Asked for first, so that without a
        // ticket the step fails before the target's name is looked up.
        return gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms,
                                GSS_C_INITIATE, &credentials, nullptr, nullptr) == GSS_S_COMPLETE;
    }
    gss_OID_desc userType{sizeof kUserNameOidBytes, kUserNameOidBytes};
    gss_buffer_desc userBuffer{user.length(), const_cast<char*>(user.cStr())};
    gss_name_t userName = GSS_C_NO_NAME;
    if (gss_import_name(&minor, &userBuffer, &userType, &userName) != GSS_S_COMPLETE) {
        return false;
    }
    gss_buffer_desc passwordBuffer{password.length(), const_cast<char*>(password.cStr())};
    const OM_uint32 major =
        gss_acquire_cred_with_password(&minor, userName, &passwordBuffer, GSS_C_INDEFINITE,
                                       &mechanisms, GSS_C_INITIATE, &credentials, nullptr, nullptr);
    gss_release_name(&minor, &userName);
    return major == GSS_S_COMPLETE;
}

KyNegotiateContext::Step KyGssapiContext::step(const KySimpleString& host,
                                               const KySimpleString& user,
                                               const KySimpleString& password,
                                               const KySimpleString& input, KySimpleString& out) {
    out = KySimpleString();
    const bool starting = input.isEmpty();
    if (starting) {
        reset();
        if (!acquireCredentials(user, password) || !importTarget(host)) {
            reset();
            return kStepFailed;
        }
    } else if (context == GSS_C_NO_CONTEXT) {
        return kStepFailed; // a token for a context that never started
    }
    KySimpleString inputBytes;
    if (!starting && !decodeToken(input, inputBytes)) {
        return kStepFailed;
    }
    gss_buffer_desc inBuffer{inputBytes.length(), const_cast<char*>(inputBytes.cStr())};
    gss_buffer_desc outBuffer{0, nullptr};
    gss_OID_desc mechanism = spnegoOid();
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, credentials, &context, target, &mechanism, kContextFlags, GSS_C_INDEFINITE,
        GSS_C_NO_CHANNEL_BINDINGS, starting ? GSS_C_NO_BUFFER : &inBuffer, nullptr, &outBuffer,
        nullptr, nullptr);
    if (GSS_ERROR(major)) {
        releaseBuffer(outBuffer);
        return kStepFailed;
    }
    if (outBuffer.length != 0) {
        out = base64EncodeBytes(outBuffer.value, outBuffer.length);
        if (out.isEmpty()) {
            releaseBuffer(outBuffer);
            return kStepFailed; // memory ran out
        }
    }
    releaseBuffer(outBuffer);
    return (major & GSS_S_CONTINUE_NEEDED) != 0 ? kStepContinue : kStepComplete;
}

KyNegotiateContext* newBuiltNegotiateContext() {
    return new (std::nothrow) KyGssapiContext();
}

bool isNegotiateBuilt() {
    return true;
}

} // namespace LW_HTTP
