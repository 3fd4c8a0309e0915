// The request the app sends to the privileged hosts helper and the helper's
// reply. The helper trusts nothing it reads, so the refusals matter most.
#include "core/hosts_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kinetta {
namespace {

// Pins down the text exchanged with the hosts helper in both directions. A request is a fixed
// header line followed by one hostname per line, each ended by a line feed; a table of inputs
// checks which are accepted and which message refuses the rest. Further tests cover the limits on
// name count and size and read formatted requests back. Replies get the same round trip, as one
// line holding an outcome word, a tab and a detail text.
const std::string kHeader = "kinetta-hosts-request 1\n";

struct RequestCase {
  // No assertion uses this; test names carry the row's index instead, so case2 is the third row,
  // "empty input".
  const char* what;
  std::string text;
  std::vector<std::string> names;  // when accepted
  const char* refusal;             // null: accepted
};

class HostsRequestParse : public ::testing::TestWithParam<RequestCase> {};

TEST_P(HostsRequestParse, AcceptsOnlyTheExactForm) {
  const RequestCase& c = GetParam();
  auto request = parse_hosts_request(c.text);
  // The ASSERT in each branch ends the test on a mismatch, before the names or the error of a
  // result in the wrong state are read.
  if (c.refusal == nullptr) {
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->names, c.names);
  } else {
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), c.refusal);
  }
}

// Framing faults: the header differs in some byte, or the last line lacks its line feed.
constexpr const char* kMalformed = "The hosts request is not in the expected form.";
// The framing holds, but some line is not an acceptable hostname; one bad line refuses the whole
// request.
constexpr const char* kInvalid = "Invalid hostname; hosts not modified.";

// The NUL row passes its length, 14, because a plain literal would end at the NUL and test only
// "news".
INSTANTIATE_TEST_SUITE_P(
    Cases, HostsRequestParse,
    ::testing::Values(
        RequestCase{"no names: the section goes", kHeader, {}, nullptr},
        RequestCase{"names in the order given", kHeader + "zoo.example\nnews.example\n", {"zoo.example", "news.example"},
                    nullptr},
        RequestCase{"empty input", "", {}, kMalformed},
        RequestCase{"header without its line feed", "kinetta-hosts-request 1", {}, kMalformed},
        RequestCase{"another version", "kinetta-hosts-request 2\nnews.example\n", {}, kMalformed},
        RequestCase{"header with a CR", "kinetta-hosts-request 1\r\nnews.example\n", {}, kMalformed},
        RequestCase{"last name cut off", kHeader + "news.example\nzoo.exa", {}, kMalformed},
        RequestCase{"an address", kHeader + "192.0.2.1\n", {}, kInvalid},
        RequestCase{"no dot", kHeader + "intranet\n", {}, kInvalid},
        RequestCase{"trailing dot", kHeader + "news.example.\n", {}, kInvalid},
        RequestCase{"CR LF line", kHeader + "news.example\r\n", {}, kInvalid},
        RequestCase{"a space and a second name", kHeader + "news.example evil.example\n", {}, kInvalid},
        RequestCase{"an empty line", kHeader + "news.example\n\n", {}, kInvalid},
        RequestCase{"a label of 64 characters", kHeader + std::string(64, 'a') + ".example\n", {}, kInvalid},
        RequestCase{"a comment", kHeader + "# news.example\n", {}, kInvalid},
        RequestCase{"a NUL inside", kHeader + std::string("news\0.example\n", 14), {}, kInvalid}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return "case" + std::to_string(info.index); });

// Names run from site0.example to site<count-1>.example, so 10000 of them end at site9999.example.
std::string request_with(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("site" + std::to_string(i) + ".example");
  return format_hosts_request(names);
}

TEST(HostsRequest, AtMostTenThousandNames) {
  auto most = parse_hosts_request(request_with(kMaxHostsRequestNames));
  ASSERT_TRUE(most) << most.error();
  EXPECT_EQ(most->names.size(), 10000u);
  EXPECT_EQ(most->names.back(), "site9999.example");

  auto one_more = parse_hosts_request(request_with(kMaxHostsRequestNames + 1));
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error(), "The hosts request names more than 10000 sites.");
}

TEST(HostsRequest, OversizedInputIsRefusedBeforeItIsRead) {
  std::string huge = kHeader;
  // With the 24-byte header the text is over the byte limit. It also has no final line feed, so
  // getting this message and not the malformed one shows that size is checked first.
  huge.append(kMaxHostsRequestBytes, 'a');
  auto request = parse_hosts_request(huge);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "The hosts request names more than 10000 sites.");
}

TEST(HostsRequest, FormattedRequestReadsBack) {
  const std::vector<std::string> names = {"news.example", "www.zoo.example"};
  EXPECT_EQ(format_hosts_request(names), kHeader + "news.example\nwww.zoo.example\n");
  auto request = parse_hosts_request(format_hosts_request(names));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->names, names);
}

TEST(HostsHelperReply, EveryOutcomeReadsBack) {
  using Outcome = HostsUpdate::Outcome;
  // The list is kept by hand: a new outcome is not covered until it is added here.
  for (Outcome outcome : {Outcome::Unchanged, Outcome::Written, Outcome::ReadFailed, Outcome::Refused,
                          Outcome::NoWriteAccess, Outcome::RereadFailed, Outcome::ChangedMeanwhile,
                          Outcome::BeforeWriteFailed, Outcome::WriteFailed}) {
    const std::string line = format_hosts_helper_reply({false, outcome, "Permission denied (os error 13)"});
    auto reply = parse_hosts_helper_reply(line);
    ASSERT_TRUE(reply) << line;
    EXPECT_FALSE(reply->request_refused);
    EXPECT_EQ(reply->outcome, outcome) << line;
    EXPECT_EQ(reply->detail, "Permission denied (os error 13)");
  }
  // The outcome is left at its default and not compared, since a refused request is told by its
  // flag and detail.
  auto refused = parse_hosts_helper_reply(format_hosts_helper_reply({true, {}, "Invalid hostname; hosts not modified."}));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->request_refused);
  EXPECT_EQ(refused->detail, "Invalid hostname; hosts not modified.");
}

TEST(HostsHelperReply, DetailStaysOnOneLine) {
  // The tab and the line feed frame the reply, so inside the detail each tab, LF or CR becomes one
  // space.
  const std::string line = format_hosts_helper_reply({false, HostsUpdate::Outcome::ReadFailed, "one\ntwo\tthree\r"});
  EXPECT_EQ(line, "read-failed\tone two three \n");
}

TEST(HostsHelperReply, AnythingElseIsNoReply) {
  // Missing tab or line feed, a second line, an unknown or upper-case word and an empty outcome
  // are each refused.
  for (const char* text : {"", "written", "written\t", "written\tok\nwritten\t\n", "finished\t\n", "WRITTEN\t\n",
                           "\twritten\n"}) {
    EXPECT_FALSE(parse_hosts_helper_reply(text)) << text;
  }
}

}  // namespace
}  // namespace kinetta
