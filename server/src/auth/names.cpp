/*
 * Turns a proposed name into NFKC text that is either accepted or refused, and derives the keys by
 * which two names are compared. Both public functions normalise first and then use one
 * process-wide ICU spoof checker, built on first use and guarded by its own mutex.
 * checked_account_name throws at the first broken rule, while name_keys refuses nothing, so it
 * also works on stored names that the rules would reject.
 */
#include "auth/names.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <mutex>
#include <optional>
#include <stdexcept>

#include "http/errors.h"
#include "text/utf8.h"

namespace orvanta::auth {

namespace {

// One configured spoof checker for the process; its checks run one at a time.
class SpoofChecker {
 public:
  // ICU calls that take the error code do nothing once it holds a failure, so the single test at
  // the end covers them all. A throw leaves the static in spoof_checker() unbuilt, and the next
  // call tries again.
  SpoofChecker() {
    UErrorCode e = U_ZERO_ERROR;
    checker_ = uspoof_open(&e);
    uspoof_setChecks(checker_, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS,
                     &e);
    uspoof_setRestrictionLevel(checker_, USPOOF_SINGLE_SCRIPT_RESTRICTIVE);
    // Which characters may appear at all is decided by checked_account_name;
    // the checker judges scripts only.
    USet* every = uset_openEmpty();
    uset_addRange(every, 0, 0x10FFFF);
    // ICU clones the set, which is why it can be closed right away.
    uspoof_setAllowedChars(checker_, every, &e);
    uset_close(every);
    if (U_FAILURE(e)) throw std::runtime_error(std::string("spoof checker: ") + u_errorName(e));
  }
  ~SpoofChecker() { uspoof_close(checker_); }
  SpoofChecker(const SpoofChecker&) = delete;
  SpoofChecker& operator=(const SpoofChecker&) = delete;

  // The failed checks (USPOOF_* bits), 0 when the text passes.
  int32_t check(const icu::UnicodeString& text) {
    std::lock_guard lock(mutex_);
    UErrorCode e = U_ZERO_ERROR;
    const int32_t result = uspoof_check2UnicodeString(checker_, text, nullptr, &e);
    // An ICU error counts as every check failed, so the name is refused rather than let through.
    return U_FAILURE(e) ? USPOOF_ALL_CHECKS : result;
  }
  std::string skeleton(const icu::UnicodeString& text, bool fold_after) {
    icu::UnicodeString out;
    UErrorCode e = U_ZERO_ERROR;
    {
      std::lock_guard lock(mutex_);
      uspoof_getSkeletonUnicodeString(checker_, 0, text, out, &e);
    }
    // A skeleton can hold capitals of its own: the digit 0 becomes a capital O, so "z0e" gives
    // "zOe" and only this fold makes it equal "zoe".
    if (fold_after) out.foldCase();
    std::string utf8;
    if (U_SUCCESS(e)) out.toUTF8String(utf8);
    return utf8;
  }

 private:
  USpoofChecker* checker_ = nullptr;
  std::mutex mutex_;
};

SpoofChecker& spoof_checker() {
  static SpoofChecker checker;
  return checker;
}

std::optional<icu::UnicodeString> nfkc(std::string_view s) {
  // ICU would replace malformed bytes with U+FFFD and carry on, so bad input has to be caught
  // before the conversion.
  if (!text::valid_utf8(s)) return std::nullopt;
  UErrorCode e = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(e);
  if (U_FAILURE(e)) return std::nullopt;
  icu::UnicodeString out =
      n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size()))), e);
  if (U_FAILURE(e)) return std::nullopt;
  return out;
}

bool hidden_or_control(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      // Catches invisible characters filed under other categories, such as variation selectors,
      // which count as combining marks.
      return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  }
}

bool blank(UChar32 c) { return u_isUWhiteSpace(c) || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

std::string checked_account_name(std::string_view name) {
  const auto normal = nfkc(name);
  if (!normal) throw http::bad_request("用户名不是有效的文本");
  const icu::UnicodeString& n = *normal;
  for (int32_t i = 0; i < n.length(); i = n.moveIndex32(i, 1)) {
    if (hidden_or_control(n.char32At(i)))
      throw http::bad_request("用户名不能包含控制字符、格式字符或零宽字符");
  }
  // Has to come before the blank test, which reads the first and last character.
  if (n.isEmpty()) throw http::bad_request("用户名长度应为 1 到 64");
  if (blank(n.char32At(0)) || blank(n.char32At(n.length() - 1)))
    throw http::bad_request("用户名首尾不能有空白");
  const int32_t failed = spoof_checker().check(n);
  if (failed & USPOOF_MIXED_NUMBERS) throw http::bad_request("用户名不能混用不同写法的数字");
  // The loop above has already refused zero-width characters, so what this bit still reports is
  // the same combining mark repeated.
  if (failed & USPOOF_INVISIBLE) throw http::bad_request("用户名不能包含重复的附加符号");
  if (failed) throw http::bad_request("用户名不能混用不同文字的字母");
  std::string out;
  n.toUTF8String(out);
  return out;
}

NameKeys name_keys(std::string_view name) {
  auto normal = nfkc(name);
  if (!normal) return {};
  auto& checker = spoof_checker();
  NameKeys keys;
  keys.as_written = checker.skeleton(*normal, /*fold_after=*/true);
  normal->foldCase();
  keys.folded_first = checker.skeleton(*normal, /*fold_after=*/true);
  return keys;
}

}  // namespace orvanta::auth
