// The POSIX regular-expression calls for GoogleTest on Windows, carried out by
// std::regex in its POSIX extended grammar.
//
// GoogleTest's own fallback on Windows knows neither bracket expressions nor
// groups, so matchers such as MatchesRegex(".+ \\(os error [0-9]+\\)") in the
// core tests would fail there. Built with GTEST_HAS_POSIX_RE=1, it takes its
// regular expressions from <regex.h>, which mingw-w64 does not have: this is
// that header. Only what GoogleTest calls is provided.
#pragma once

#include <cstddef>

using regoff_t = long;

struct regex_t {
  std::size_t re_nsub;
  void* compiled;  // the std::regex; owned, freed by regfree()
};

struct regmatch_t {
  regoff_t rm_so;
  regoff_t rm_eo;
};

// regcomp() flags.
inline constexpr int REG_EXTENDED = 1;
inline constexpr int REG_ICASE = 2;
inline constexpr int REG_NOSUB = 4;
inline constexpr int REG_NEWLINE = 8;

// Results.
inline constexpr int REG_NOMATCH = 1;
inline constexpr int REG_BADPAT = 2;
inline constexpr int REG_ESPACE = 12;

int regcomp(regex_t* preg, const char* pattern, int cflags);
int regexec(const regex_t* preg, const char* string, std::size_t nmatch, regmatch_t pmatch[], int eflags);
std::size_t regerror(int errcode, const regex_t* preg, char* errbuf, std::size_t errbuf_size);
void regfree(regex_t* preg);
