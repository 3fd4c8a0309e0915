// The small platform functions: error texts, text conversion, the
// configuration folder, the hosts path and the local clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/platform.h"
#include "platform/system_blockers.h"
#include "platform/windows/win32.h"

namespace kinetta {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Wine's message texts differ from Windows': only the shape is checked.
class OsErrorText : public ::testing::TestWithParam<int> {};

TEST_P(OsErrorText, IsOneLineOfTextFollowedByTheCode) {
  const int code = GetParam();
  const std::string text = platform::os_error_text(code);
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  ASSERT_THAT(text, EndsWith(suffix));
  const std::string message = text.substr(0, text.size() - suffix.size());
  EXPECT_FALSE(message.empty());
  EXPECT_THAT(message, Not(HasSubstr("\n")));
  EXPECT_THAT(message, Not(HasSubstr("\r")));
  EXPECT_NE(message.back(), ' ');
}

// File not found, access denied, already exists, sharing violation, and a
// code no system message exists for.
INSTANTIATE_TEST_SUITE_P(Codes, OsErrorText, ::testing::Values(2, 5, 183, 32, 0x3FFFFFF0));

TEST(OsErrorText, DistinctErrorsGetDistinctMessages) {
  EXPECT_NE(platform::os_error_text(2), platform::os_error_text(5));
}

struct TextCase {
  std::wstring wide;
  std::string utf8;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.utf8); }

class TextConversion : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextConversion, Utf16FromTheSystemBecomesUtf8) {
  EXPECT_EQ(platform::win32::to_utf8(GetParam().wide), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextConversion,
    ::testing::Values(TextCase{L"", ""}, TextCase{L"game.exe", "game.exe"},
                      TextCase{L"Caf\u00e9.exe", "Caf\xc3\xa9.exe"},
                      TextCase{L"\u6771\u4eac", "\xe6\x9d\xb1\xe4\xba\xac"},
                      // A pair of surrogates is one character beyond U+FFFF.
                      TextCase{std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'}, "a\xf0\x9f\x98\x80" "b"},
                      // A lone surrogate is not Unicode: it becomes U+FFFD.
                      TextCase{std::wstring{L'x', wchar_t(0xD800), L'y'}, "x\xef\xbf\xbdy"},
                      TextCase{std::wstring{wchar_t(0xDC00)}, "\xef\xbf\xbd"}));

TEST(TextConversion, Utf8RoundTripsThroughTheSystemsForm) {
  for (const std::string text : {"settings.json", "caf\xc3\xa9", "\xe6\x9d\xb1\xe4\xba\xac", "\xf0\x9f\x98\x80"}) {
    EXPECT_EQ(platform::win32::to_utf8(platform::win32::to_wide(text)), text);
  }
  EXPECT_EQ(platform::win32::to_wide("a\xff" "b"), std::wstring(L"a\uFFFDb"));
}

std::wstring environment(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

TEST(ConfigDirectory, IsTheApplicationsFolderInRoamingAppData) {
  auto folder = platform::config_directory();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_EQ(folder->filename().wstring(), L"velmar.tovari.kinetta");
  EXPECT_TRUE(std::filesystem::is_directory(folder->parent_path()));
  // The system sets APPDATA to the same known folder for every process.
  const std::wstring appdata = environment(L"APPDATA");
  ASSERT_FALSE(appdata.empty());
  EXPECT_EQ(_wcsicmp(folder->parent_path().c_str(), std::filesystem::path(appdata).c_str()), 0)
      << display_path(*folder);
}

std::wstring windows_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
  return std::wstring(buffer, length);
}

TEST(HostsPath, IsTheSystemsWindowsFolderWithTheRelativePartAsWritten) {
  const std::wstring expected = windows_folder() + L"\\System32/drivers/etc/hosts";
  EXPECT_EQ(platform::system_hosts_path().wstring(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(platform::system_hosts_path().parent_path()));
}

TEST(HostsPath, DoesNotFollowTheSystemRootVariable) {
  const std::wstring saved = environment(L"SystemRoot");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"SystemRoot", L"D:\\Elsewhere"));
  const Path hosts = platform::system_hosts_path();
  ::SetEnvironmentVariableW(L"SystemRoot", saved.empty() ? nullptr : saved.c_str());
  EXPECT_EQ(hosts.wstring(), windows_folder() + L"\\System32/drivers/etc/hosts");
}

SYSTEMTIME utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  return time;
}

// A rule "the Nth (5: last) given weekday of a month at an hour".
SYSTEMTIME rule(WORD month, WORD week, WORD hour) {
  SYSTEMTIME time{};
  time.wMonth = month;
  time.wDay = week;
  time.wDayOfWeek = 0;  // Sunday
  time.wHour = hour;
  return time;
}

// Central European time: UTC+1, and UTC+2 from the last Sunday of March
// (02:00) to the last Sunday of October (03:00).
TIME_ZONE_INFORMATION central_europe() {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = -60;
  zone.StandardDate = rule(10, 5, 3);
  zone.DaylightDate = rule(3, 5, 2);
  zone.DaylightBias = -60;
  return zone;
}

// UTC-5 the whole year.
TIME_ZONE_INFORMATION fixed_minus_five() {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = 300;
  return zone;
}

// UTC+5:45, no daylight saving.
TIME_ZONE_INFORMATION fixed_plus_five_45() {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = -345;
  return zone;
}

struct ZoneCase {
  const char* what;
  TIME_ZONE_INFORMATION zone;
  SYSTEMTIME utc;
  std::string expected;  // "YYYY-MM-DD HH:MM:SS"
};

std::string text(const LocalDateTime& moment) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", moment.date.year, moment.date.month,
                moment.date.day, moment.hour, moment.minute, moment.second);
  return buffer;
}

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.what; }

class LocalTimeInZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalTimeInZone, FollowsTheZonesRules) {
  const ZoneCase& c = GetParam();
  auto local = platform::win32::local_time_in_zone(c.utc, c.zone);
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_EQ(text(*local), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalTimeInZone,
    ::testing::Values(
        ZoneCase{"winter", central_europe(), utc(2026, 1, 15, 10, 0, 0), "2026-01-15 11:00:00"},
        ZoneCase{"summer, past midnight", central_europe(), utc(2026, 7, 1, 22, 30, 5), "2026-07-02 00:30:05"},
        ZoneCase{"last minute before summer time", central_europe(), utc(2026, 3, 29, 0, 59, 59),
                 "2026-03-29 01:59:59"},
        ZoneCase{"first minute of summer time", central_europe(), utc(2026, 3, 29, 1, 0, 0), "2026-03-29 03:00:00"},
        ZoneCase{"new year", central_europe(), utc(2026, 12, 31, 23, 0, 0), "2027-01-01 00:00:00"},
        ZoneCase{"behind UTC, into the previous month", fixed_minus_five(), utc(2026, 3, 1, 3, 0, 0),
                 "2026-02-28 22:00:00"},
        ZoneCase{"behind UTC, leap day", fixed_minus_five(), utc(2028, 3, 1, 4, 59, 0), "2028-02-29 23:59:00"},
        ZoneCase{"quarter-hour zone", fixed_plus_five_45(), utc(2026, 6, 30, 18, 20, 0), "2026-07-01 00:05:00"}));

SYSTEMTIME local_system_time() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return now;
}

std::string text(const SYSTEMTIME& time) { return text(platform::win32::local_date_time(time)); }

// The system clock agrees with the system's own local time, whatever TZ the
// C runtime sees: read between two readings of GetLocalTime, it lies between
// them. (The test script runs the suite with a TZ that is not UTC.)
TEST(SystemClock, ReadsTheSystemsLocalTime) {
  auto clock = platform::make_system_clock();
  const std::string before = text(local_system_time());
  const std::string now = text(clock->local_now());
  const std::string after = text(local_system_time());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(CurrentProcessId, IsThisProcess) { EXPECT_EQ(platform::current_process_id(), ::GetCurrentProcessId()); }

}  // namespace
}  // namespace kinetta
