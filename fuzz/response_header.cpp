// The response header: the block reader over an in-memory socket (byte by
// byte, within a budget) and the parser over what it read and over the raw
// input, with every accessor called and the challenge slots checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KyFuzzFraming.h"
#include "KyFuzzInput.h"
#include "foundation/KySimpleString.h"
#include "foundation/KyText.h"
#include "http/KyHeaderBlockReader.h"
#include "http/KyHttpResponseHeader.h"
#include "net/KySocket.h"
#include "platform/memory/KyMemoryNetwork.h"

using namespace LW_HTTP;
using kyfuzz::check;

namespace {

bool startsWith(const KySimpleString& text, const char* word) {
    return text.find(word) == 0;
}

void checkChallenges(const KyHttpResponseHeader& header) {
    for (int32_t side = 0; side < 2; ++side) {
        for (int32_t scheme = -1; scheme <= 4; ++scheme) {
            const KySimpleString value =
                side == 0 ? header.getWwwAuthenticate(scheme) : header.getProxyAuthenticate(scheme);
            if (value.isEmpty()) {
                continue;
            }
            check(scheme >= 1 && scheme <= 3, "a challenge outside the scheme slots");
            const KySimpleString lower = toLower(value);
            if (scheme == KyHttpResponseHeader::kSchemeBasic) {
                check(startsWith(lower, "basic"), "Basic slot holds another scheme");
            } else if (scheme == KyHttpResponseHeader::kSchemeDigest) {
                check(startsWith(lower, "digest"), "Digest slot holds another scheme");
            } else {
                check(startsWith(toUpper(value), "NTLM"), "NTLM slot holds another scheme");
            }
        }
    }
}

std::string bytesOf(const KySimpleString& text) {
    return std::string(text.cStr(), static_cast<size_t>(text.length()));
}

// The header's framing readings against the reference reading of its fields.
// Names compare as texts that end at their first NUL, as every lookup of the
// header compares them.
void checkFraming(const KyHttpResponseHeader& header) {
    using Coding = KyHttpResponseHeader::TransferCoding;
    using Length = KyHttpResponseHeader::DeclaredLength;
    int64_t length = -1;
    const Length declared = header.getDeclaredLength(length);
    const Coding coding = header.getTransferCoding();
    if (header.isValid() == 0) {
        check(declared == Length::absent && coding == Coding::none, "framing of an invalid header");
        return;
    }
    if (declared == Length::valid) {
        check(length >= 0, "a negative length read as valid");
        const int64_t saturated = length > INT32_MAX ? INT32_MAX : length;
        check(header.getContentLength() == saturated, "getContentLength differs from the length");
    }
    std::vector<kyfuzz::Field> fields;
    for (uint64_t i = 0; i < header.getFieldCount(); ++i) {
        fields.push_back({header.getFieldName(i).cStr(), bytesOf(header.getFieldValue(i))});
    }
    int64_t referenceLength = -1;
    const kyfuzz::ReferenceFraming reference = kyfuzz::referenceFraming(fields, referenceLength);
    kyfuzz::ReferenceFraming read = kyfuzz::ReferenceFraming::byClose;
    if (coding == Coding::chunked) {
        read = kyfuzz::ReferenceFraming::chunked;
    } else if (coding == Coding::unsupported || declared == Length::invalid) {
        read = kyfuzz::ReferenceFraming::unreadable;
    } else if (declared == Length::negative) {
        read = kyfuzz::ReferenceFraming::negativeLength;
    } else if (declared == Length::valid) {
        read = kyfuzz::ReferenceFraming::byLength;
        check(length == referenceLength, "the length differs from the reference");
    }
    check(read == reference, "the framing differs from the reference");
}

void useEveryAccessor(const KyHttpResponseHeader& header) {
    const int32_t status = header.getStatusCode();
    check(header.isValid() != 0 || status == 0, "status of an invalid header");
    header.getVersion();
    header.getReason();
    header.getHeader("Content-Length");
    header.getHeader("");
    header.getContentLength();
    header.getContentRangeStart();
    header.getETag();
    header.getLastModified();
    header.getLocation();
    header.isChunked();
    const uint64_t count = header.getFieldCount();
    for (uint64_t i = 0; i <= count; ++i) {
        header.getFieldName(i);
        header.getFieldValue(i);
    }
    checkChallenges(header);
    checkFraming(header);
}

void parseThroughTheReader(const std::string& answer, uint64_t budget) {
    memory::KyMemoryNetwork network;
    network.addScript("10.0.0.1", 80, memory::KyMemoryScript().send(answer).close());
    KySocket* socket = newSocket(nullptr, 0, nullptr, nullptr);
    check(socket != nullptr, "no socket");
    socket->create(0, 1, nullptr);
    socket->connect("10.0.0.1", 80);
    socket->setTimeout(5);
    KyHttpResponseHeader header{KySimpleString()};
    const uint64_t budgetBefore = budget;
    for (int32_t block = 0; block < 4; ++block) {
        KySimpleString text;
        const KyHeaderBlockOutcome outcome = readHeaderBlock(*socket, text, budget);
        check(budget <= budgetBefore, "the header budget grew");
        if (outcome != KyHeaderBlockOutcome::complete) {
            check(text.isEmpty(), "a failed block kept bytes");
            break;
        }
        check(text.length() >= 4 && text.find("\r\n\r\n") == text.length() - 4,
              "a block that does not end at its first blank line");
        header.parse(text);
        useEveryAccessor(header);
    }
    socket->release();
    check(network.openHandles() == 0, "a socket handle leaked");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    // Budgets from tiny to the connection's own, so that the limit is met too.
    const uint64_t budget = 16ull << (input.takeByte() % 15);
    const std::string answer = input.takeRest();

    KySimpleString raw;
    raw.assignBytes(answer.size(), answer.data());
    KyHttpResponseHeader header(raw);
    useEveryAccessor(header);
    header.parse(KySimpleString("HTTP/1.1"));
    useEveryAccessor(header);

    parseThroughTheReader(answer, budget);
    return 0;
}
