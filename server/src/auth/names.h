// Account names: what a person may choose as a user name, and when two names
// are the same.
//
// A new name is taken in its NFKC form and refused (400) when it is not UTF-8,
// holds a control, format, private-use, unassigned or default-ignorable
// character (zero-width spaces and joiners, direction overrides, NUL, ...),
// starts or ends with a blank, or mixes scripts: its letters must all belong
// to one script (UTS #39 single-script restriction; Han with kana or Hangul
// counts as one), and its digits to one numbering system.
//
// Two names are the same when their keys are: the UTS #39 confusable skeleton
// of the case-folded NFKC form, case-folded again (so that "Zhang", "zhang",
// a "zhаng" with a Cyrillic а and "z0e" beside "zoe" cannot name two
// accounts), or else the case-folded skeleton of the NFKC form as it is (a
// capital I beside an l). Names stored before these rules keep working as
// they are; only a new name is checked.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::auth {

// The NFKC form of `name`; 400 with a Chinese detail naming the rule it breaks.
std::string checked_account_name(std::string_view name);

// The two keys of a name (above); empty for a text that is not UTF-8.
struct NameKeys {
  std::string folded_first, as_written;
  bool same_as(const NameKeys& o) const {
    return folded_first == o.folded_first || as_written == o.as_written;
  }
};
NameKeys name_keys(std::string_view name);

}  // namespace orvanta::auth
