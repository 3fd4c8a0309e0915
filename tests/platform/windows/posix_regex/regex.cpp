/*
 * Adapts the POSIX compile, search, message and free calls to std::regex, turning its exceptions
 * into return codes. A regex_t must go through regcomp first, because regexec and regfree both
 * read the pointer stored there.
 */
#include "regex.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <regex>
#include <string_view>

namespace {

const std::regex& compiled(const regex_t* preg) { return *static_cast<const std::regex*>(preg->compiled); }

}  // namespace

int regcomp(regex_t* preg, const char* pattern, int cflags) {
  auto syntax = (cflags & REG_EXTENDED) != 0 ? std::regex::extended : std::regex::basic;
  if ((cflags & REG_ICASE) != 0) syntax |= std::regex::icase;
  if ((cflags & REG_NOSUB) != 0) syntax |= std::regex::nosubs;
  try {
    auto* regex = new std::regex(pattern, syntax);
    preg->compiled = regex;
    preg->re_nsub = regex->mark_count();
    return 0;
  } catch (const std::regex_error&) {
    // Null marks a failed compile: regexec then returns REG_BADPAT and regfree deletes nothing.
    preg->compiled = nullptr;
    return REG_BADPAT;
  } catch (const std::bad_alloc&) {
    preg->compiled = nullptr;
    return REG_ESPACE;
  }
}

// Searches anywhere in `string`, as POSIX regexec() does; the pattern's own
// anchors decide about whole matches.
int regexec(const regex_t* preg, const char* string, std::size_t nmatch, regmatch_t pmatch[], int /*eflags*/) {
  if (preg->compiled == nullptr) return REG_BADPAT;
  std::cmatch match;
  try {
    if (!std::regex_search(string, match, compiled(preg))) return REG_NOMATCH;
  } catch (const std::regex_error&) {
    return REG_ESPACE;  // the search ran out of its own limits
  }
  // Fills every slot the caller passed; groups that took no part and slots past the last group get
  // -1. Searching "xab" for "a(b)" with nmatch 3 gives 1..3, 2..3 and -1..-1.
  for (std::size_t i = 0; i < nmatch; ++i) {
    if (i < match.size() && match[i].matched) {
      pmatch[i].rm_so = static_cast<regoff_t>(match.position(i));
      pmatch[i].rm_eo = static_cast<regoff_t>(match.position(i) + match.length(i));
    } else {
      pmatch[i].rm_so = pmatch[i].rm_eo = -1;
    }
  }
  return 0;
}

std::size_t regerror(int errcode, const regex_t* /*preg*/, char* errbuf, std::size_t errbuf_size) {
  const std::string_view text = errcode == REG_NOMATCH ? "no match"
                                : errcode == REG_ESPACE ? "out of memory"
                                                        : "invalid regular expression";
  if (errbuf != nullptr && errbuf_size > 0) {
    // Keeps one byte for the terminator: "no match" in a 5-byte buffer becomes "no m".
    const std::size_t length = std::min(text.size(), errbuf_size - 1);
    std::memcpy(errbuf, text.data(), length);
    errbuf[length] = '\0';
  }
  // The size the whole text needs, even when it was cut: 9 for "no match".
  return text.size() + 1;
}

void regfree(regex_t* preg) {
  delete static_cast<std::regex*>(preg->compiled);
  // A repeated regfree then deletes null, which does nothing.
  preg->compiled = nullptr;
}
