// kyfetch answers NTLM with NTLMv2: a scripted server that sends its target
// information and time gets an answer whose NTProofStr the password proves.
#include <gtest/gtest.h>

#include <string>

#include "KyfetchRun.h"
#include "crypto/KyBase64.h"
#include "support/KyNtlmV2Check.h"

using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::urlOf;

TEST_F(Kyfetch, AnswersNtlmWithNtlmV2) {
    const kytest::KyNtlmV2Server server = kytest::ntlmV2Server(0x01db000011112222ULL);
    const std::string m = kytest::ntlmV2ChallengeMessage(server);
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " +
        std::string(LW_HTTP::base64EncodeBytes(m.data(), m.size()).cStr()) +
        "\r\nContent-Length: 0\r\n\r\n";
    KyScriptedPeer peer(
        {KyPeerScript::answer(
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"),
         KyPeerScript().expectHeaderBlock().send(challenge).expectHeaderBlock().send(
             okAnswer("in"))});
    ASSERT_TRUE(peer.isListening());
    const Outcome r = run({"-u", "EXAMPLE\\bob:pa ss", urlOf(peer, "/n")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("in", r.out);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ("", kytest::checkNtlmV2Legs(peer.received(1), "Authorization", server, "bob",
                                          "EXAMPLE", "pa ss"));
}
