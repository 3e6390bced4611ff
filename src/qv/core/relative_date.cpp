/*
 * Turns a typed date or time into an instant in three stages. The text is cut into tokens that
 * remember whether a gap came before them, one pass from left to right gathers them into a single
 * Items record, and that record is then applied to the calendar fields of "now". Items are applied
 * in a fixed order whatever their order in the text: date and time, weekday, years with months and
 * days, then seconds. A fixed offset uses plain day arithmetic, while the local zone goes through
 * mktime. One Reader serves the stages, so their errors quote the whole text.
 */
#include "qv/core/relative_date.h"

#include <time.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/ascii.h"

namespace qv {

DateContext DateContext::local_now() { return local(timestamp_now().timestamp); }

namespace {

// Relative amounts beyond these (about 300,000 years) leave the calendar anyway; keeping them
// small keeps every sum within the C library's int fields.
constexpr std::int64_t kMaxRelativeYears = 300'000;
constexpr std::int64_t kMaxRelativeMonths = kMaxRelativeYears * 12;
constexpr std::int64_t kMaxRelativeDays = kMaxRelativeYears * 366;
// About 9.5 trillion, far beyond an int, but seconds are added to a 64-bit instant and not to a
// struct tm field as the others are.
constexpr std::int64_t kMaxRelativeSeconds = kMaxRelativeDays * 86'400;

struct Token {
  enum class Kind { Number, Word, Punct };
  Kind kind;
  std::string text;  // words in lower case
  bool spaced;       // white space or a comma came before it
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ',';
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(const std::string& detail) const {
    throw DateTimeParseError("Cannot read date \"" + std::string(text_) + "\": " + detail);
  }

  // Cuts the text where the kind of character changes: "10:30pm" gives 10, :, 30 and pm, of which
  // only the 10 is marked as spaced. The parser needs that mark to tell "10:30" from "10 : 30".
  // Punctuation is taken one character at a time.
  std::vector<Token> tokenize() const {
    std::vector<Token> tokens;
    bool spaced = true;
    for (std::size_t i = 0; i < text_.size();) {
      char c = text_[i];
      if (is_space(c)) {
        spaced = true;
        ++i;
        continue;
      }
      std::size_t start = i;
      Token::Kind kind;
      if (is_ascii_digit(c)) {
        while (i < text_.size() && is_ascii_digit(text_[i])) ++i;
        kind = Token::Kind::Number;
      } else if (is_letter(c)) {
        while (i < text_.size() && is_letter(text_[i])) ++i;
        kind = Token::Kind::Word;
      } else if (c == '+' || c == '-' || c == ':' || c == '/') {
        ++i;
        kind = Token::Kind::Punct;
      } else {
        fail("unexpected character at offset " + std::to_string(i));
      }
      std::string token(text_.substr(start, i - start));
      if (kind == Token::Kind::Word) {
        // Setting this bit turns A-Z into a-z ('J' 0x4A becomes 'j' 0x6A) and leaves a-z alone. It
        // relies on is_letter admitting nothing else.
        for (char& ch : token) ch = static_cast<char>(ch | 0x20);
      }
      tokens.push_back(Token{kind, std::move(token), spaced});
      spaced = false;
    }
    return tokens;
  }

 private:
  std::string_view text_;
};

enum class Unit { Year, Month, Fortnight, Week, Day, Hour, Minute, Second };

struct NamedValue {
  std::string_view name;
  int value;
};

constexpr std::array<NamedValue, 24> kMonthNames = {{
    {"january", 1},   {"jan", 1},   {"february", 2},  {"feb", 2},      {"march", 3},
    {"mar", 3},       {"april", 4}, {"apr", 4},       {"may", 5},      {"june", 6},
    {"jun", 6},       {"july", 7},  {"jul", 7},       {"august", 8},   {"aug", 8},
    {"september", 9}, {"sept", 9},  {"sep", 9},       {"october", 10}, {"oct", 10},
    {"november", 11}, {"nov", 11},  {"december", 12}, {"dec", 12},
}};

// Sunday is 0 to match tm_wday and weekday_of_days().
constexpr std::array<NamedValue, 18> kWeekdayNames = {{
    {"sunday", 0},
    {"sun", 0},
    {"monday", 1},
    {"mon", 1},
    {"tuesday", 2},
    {"tues", 2},
    {"tue", 2},
    {"wednesday", 3},
    {"wednes", 3},
    {"wed", 3},
    {"thursday", 4},
    {"thurs", 4},
    {"thur", 4},
    {"thu", 4},
    {"friday", 5},
    {"fri", 5},
    {"saturday", 6},
    {"sat", 6},
}};

constexpr std::array<NamedValue, 18> kUnitNames = {{
    {"year", int(Unit::Year)},
    {"years", int(Unit::Year)},
    {"month", int(Unit::Month)},
    {"months", int(Unit::Month)},
    {"fortnight", int(Unit::Fortnight)},
    {"fortnights", int(Unit::Fortnight)},
    {"week", int(Unit::Week)},
    {"weeks", int(Unit::Week)},
    {"day", int(Unit::Day)},
    {"days", int(Unit::Day)},
    {"hour", int(Unit::Hour)},
    {"hours", int(Unit::Hour)},
    {"minute", int(Unit::Minute)},
    {"minutes", int(Unit::Minute)},
    {"min", int(Unit::Minute)},
    {"mins", int(Unit::Minute)},
    {"second", int(Unit::Second)},
    {"seconds", int(Unit::Second)},
}};

template <std::size_t N>
std::optional<int> lookup(const std::array<NamedValue, N>& table, std::string_view word) {
  for (const auto& entry : table) {
    if (entry.name == word) return entry.value;
  }
  return std::nullopt;
}

std::optional<int> unit_of(std::string_view word) {
  if (word == "sec" || word == "secs") return int(Unit::Second);
  return lookup(kUnitNames, word);
}

// An empty year means the year of "now", which run() fills in. Whether the day exists in its month
// is checked there too, since Feb 29 depends on the year.
struct DateItem {
  std::optional<std::int64_t> year;
  int month;
  int day;
};

struct TimeItem {
  int hour;
  int minute;
  int second;
};

struct WeekdayItem {
  int day;      // 0 = Sunday
  int ordinal;  // -1 last, 0 this (or bare), 1 next
};

// What a text says, item by item.
struct Items {
  std::optional<DateItem> date;
  std::optional<TimeItem> time;
  std::optional<std::int32_t> zone_offset;  // seconds east of UTC
  std::optional<WeekdayItem> weekday;
  bool relative = false;
  // Sums over the relative items. Weeks and fortnights go into days, hours and minutes into
  // seconds. The first three move the calendar date, while seconds move the instant.
  std::int64_t years = 0, months = 0, days = 0, seconds = 0;
};

// Reads the tokens with pos_ as the only cursor; the item methods decide by looking ahead, then
// move pos_ past what they used. tokens_ does not change during the parse, so references to tokens
// stay valid after pos_ moves on.
class ItemParser {
 public:
  ItemParser(const Reader& reader, std::vector<Token> tokens)
      : reader_(reader), tokens_(std::move(tokens)) {}

  // Each call of item() takes at least one token or throws, so the loop ends. A text of only
  // spaces and commas yields no tokens and is refused like an empty one.
  Items parse() {
    if (tokens_.empty()) reader_.fail("no date or time given");
    while (pos_ < tokens_.size()) item();
    return items_;
  }

 private:
  // Null past the last token, which makes the tests below false at the end of the text.
  const Token* peek(std::size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }
  bool is(std::size_t ahead, Token::Kind kind) const {
    const Token* t = peek(ahead);
    return t && t->kind == kind;
  }
  // A punctuation token directly attached to the one before it.
  bool attached_punct(std::size_t ahead, char c) const {
    const Token* t = peek(ahead);
    return t && t->kind == Token::Kind::Punct && t->text[0] == c && !t->spaced;
  }
  bool attached_number(std::size_t ahead) const {
    const Token* t = peek(ahead);
    return t && t->kind == Token::Kind::Number && !t->spaced;
  }
  bool word_is(std::size_t ahead, std::string_view word) const {
    const Token* t = peek(ahead);
    return t && t->kind == Token::Kind::Word && t->text == word;
  }
  bool unit_at(std::size_t ahead) const {
    const Token* t = peek(ahead);
    return t && t->kind == Token::Kind::Word && unit_of(t->text);
  }
  bool meridian_at(std::size_t ahead) const { return word_is(ahead, "am") || word_is(ahead, "pm"); }

  // The result is never negative, so callers can negate it without overflow. A number beyond 64
  // bits is refused, not wrapped.
  std::int64_t number(const Token& t) const {
    std::int64_t value = 0;
    for (char c : t.text) {
      if (__builtin_mul_overflow(value, 10, &value) ||
          __builtin_add_overflow(value, c - '0', &value)) {
        reader_.fail("number " + t.text + " is too large");
      }
    }
    return value;
  }
  // Does not check for the end, so the caller must already have seen a token there.
  const Token& next() { return tokens_[pos_++]; }

  void set_date(DateItem date) {
    if (items_.date) reader_.fail("more than one date");
    if (date.month < 1 || date.month > 12) {
      reader_.fail("month " + std::to_string(date.month) + " is out of range");
    }
    if (date.day < 1 || date.day > 31)
      reader_.fail("day " + std::to_string(date.day) + " is out of range");
    items_.date = date;
  }

  // Goes by the number of digits, not the value: "23" is 2023, "68" is 2068 and "69" is 1969, but
  // "0023" stays 23. The form with dashes bypasses this and takes its year as written.
  static std::int64_t two_digit_year(const Token& t, std::int64_t value) {
    if (t.text.size() != 2) return value;
    return value < 69 ? 2000 + value : 1900 + value;
  }

  int small(const Token& t, int max_digits) const {
    if (static_cast<int>(t.text.size()) > max_digits) reader_.fail("unexpected number " + t.text);
    return static_cast<int>(number(t));
  }

  void item() {
    const Token& t = *peek();
    switch (t.kind) {
      case Token::Kind::Number:
        return number_item();
      case Token::Kind::Word:
        return word_item();
      case Token::Kind::Punct:
        // A sign that gets here must start a relative amount such as "-2 days". Zone offsets are
        // read by zone_after_time() along with their time, so a lone "+0530" fails for want of a
        // unit.
        if ((t.text == "+" || t.text == "-") && attached_number(1)) {
          bool negative = t.text == "-";
          ++pos_;
          std::int64_t amount = number(next());
          if (!unit_at(0)) reader_.fail("a unit must follow " + t.text + tokens_[pos_ - 1].text);
          return relative(negative ? -amount : amount);
        }
        reader_.fail("unexpected \"" + t.text + "\"");
    }
  }

  // Tells the forms apart by the tokens after the number: a date with dashes, a date with slashes,
  // a time, a relative amount, then a day before a month name. A number that fits none, such as a
  // lone "2024", is refused.
  void number_item() {
    if (attached_punct(1, '-') && attached_number(2) && attached_punct(3, '-') &&
        attached_number(4)) {
      const Token& year = next();
      ++pos_;
      int month = small(next(), 2);
      ++pos_;
      int day = small(next(), 2);
      set_date({number(year), month, day});
      // The T must touch the numbers on both sides. The time is read directly here, so an hour
      // alone will do: "2023-01-15T10" means 10:00, though a lone "10" is refused.
      if (word_is(0, "t") && !peek()->spaced && attached_number(1)) {
        ++pos_;
        number_item_time();
      }
      return;
    }
    if (attached_punct(1, '/') && attached_number(2)) {
      int month = small(next(), 2);
      ++pos_;
      int day = small(next(), 2);
      std::optional<std::int64_t> year;
      if (attached_punct(0, '/') && attached_number(1)) {
        ++pos_;
        const Token& y = next();
        year = two_digit_year(y, number(y));
      }
      return set_date({year, month, day});
    }
    if (attached_punct(1, ':') || meridian_at(1)) return number_item_time();
    if (unit_at(1)) return relative(number(next()));
    if (is(1, Token::Kind::Word)) {
      if (auto month = lookup(kMonthNames, peek(1)->text)) {
        int day = small(next(), 2);
        ++pos_;
        return set_date({optional_year(), *month, day});
      }
    }
    reader_.fail("unexpected number " + peek()->text);
  }

  // A year after a month-name date, unless the number starts a time or a relative item.
  std::optional<std::int64_t> optional_year() {
    // In "jan 15 10:30" and "jan 15 3 days" the number belongs to what follows it, so there is no
    // year. In "jan 15 2023 10:30" another number follows 2023, which makes it the year.
    if (!is(0, Token::Kind::Number) || attached_punct(1, ':') || meridian_at(1) || unit_at(1)) {
      return std::nullopt;
    }
    const Token& y = next();
    return two_digit_year(y, number(y));
  }

  void number_item_time() {
    if (items_.time) reader_.fail("more than one time");
    int hour = small(next(), 2);
    int minute = 0, second = 0;
    if (attached_punct(0, ':')) {
      ++pos_;
      if (!attached_number(0) || peek()->text.size() != 2) reader_.fail("minutes need two digits");
      minute = small(next(), 2);
      if (attached_punct(0, ':')) {
        ++pos_;
        if (!attached_number(0) || peek()->text.size() != 2) {
          reader_.fail("seconds need two digits");
        }
        second = small(next(), 2);
      }
    }
    if (meridian_at(0)) {
      bool pm = next().text == "pm";
      if (hour < 1 || hour > 12) reader_.fail("hour " + std::to_string(hour) + " is out of range");
      // 12 counts as 0 before the half day is added: 12am is 0, 12pm is 12 and 3pm is 15. The
      // check above has to come first, or 13pm would pass as 13.
      hour = hour % 12 + (pm ? 12 : 0);
    }
    if (hour > 23) reader_.fail("hour " + std::to_string(hour) + " is out of range");
    if (minute > 59) reader_.fail("minute " + std::to_string(minute) + " is out of range");
    if (second > 59) reader_.fail("second " + std::to_string(second) + " is out of range");
    items_.time = TimeItem{hour, minute, second};
    zone_after_time();
  }

  void zone_after_time() {
    if (word_is(0, "utc") || word_is(0, "gmt") || word_is(0, "ut") || word_is(0, "z")) {
      ++pos_;
      items_.zone_offset = 0;
      return;
    }
    const Token* sign = peek();
    // A unit after the number means the sign starts a relative item: "10:30 +2 days" is left for
    // item(), while "10:30 +02" is a zone.
    if (!sign || sign->kind != Token::Kind::Punct || (sign->text != "+" && sign->text != "-") ||
        !attached_number(1) || unit_at(2)) {
      return;
    }
    ++pos_;
    const Token& digits = next();
    std::int64_t hours, minutes = 0;
    // Four digits split into hours and minutes: 0530 gives 5 and 30, or 19800 seconds. One or two
    // digits are hours, with minutes only after an attached colon.
    if (digits.text.size() == 4) {
      hours = number(digits) / 100;
      minutes = number(digits) % 100;
    } else if (digits.text.size() <= 2) {
      hours = number(digits);
      if (attached_punct(0, ':') && attached_number(1) && peek(1)->text.size() == 2) {
        ++pos_;
        minutes = number(next());
      }
    } else {
      reader_.fail("time zone offset " + sign->text + digits.text + " is not +HH, +HHMM or +HH:MM");
    }
    if (hours > 23 || minutes > 59) reader_.fail("time zone offset is out of range");
    auto offset = static_cast<std::int32_t>(hours * 3600 + minutes * 60);
    items_.zone_offset = sign->text == "-" ? -offset : offset;
  }

  // The current token must be a unit, as the lookup result is used unchecked. "ago" flips only the
  // item it follows: "1 month 2 days ago" goes a month forward and two days back, and "-2 days
  // ago" goes two days forward.
  void relative(std::int64_t amount) {
    Unit unit = static_cast<Unit>(*unit_of(next().text));
    if (word_is(0, "ago")) {
      ++pos_;
      amount = -amount;
    }
    add_relative(unit, amount);
  }

  void add_relative(Unit unit, std::int64_t amount) {
    items_.relative = true;
    // The limit applies to the running sum, so repeated items cannot creep past it. The product is
    // tested for overflow first, as 3600 times a large amount may not fit 64 bits.
    auto add = [&](std::int64_t& field, std::int64_t factor, std::int64_t limit) {
      std::int64_t delta;
      if (__builtin_mul_overflow(amount, factor, &delta) ||
          __builtin_add_overflow(field, delta, &field) || field > limit || field < -limit) {
        reader_.fail("relative amount is out of range");
      }
    };
    switch (unit) {
      case Unit::Year:
        return add(items_.years, 1, kMaxRelativeYears);
      case Unit::Month:
        return add(items_.months, 1, kMaxRelativeMonths);
      case Unit::Fortnight:
        return add(items_.days, 14, kMaxRelativeDays);
      case Unit::Week:
        return add(items_.days, 7, kMaxRelativeDays);
      case Unit::Day:
        return add(items_.days, 1, kMaxRelativeDays);
      case Unit::Hour:
        return add(items_.seconds, 3600, kMaxRelativeSeconds);
      case Unit::Minute:
        return add(items_.seconds, 60, kMaxRelativeSeconds);
      case Unit::Second:
        return add(items_.seconds, 1, kMaxRelativeSeconds);
    }
  }

  void set_weekday(int day, int ordinal) {
    if (items_.weekday) reader_.fail("more than one weekday");
    items_.weekday = WeekdayItem{day, ordinal};
  }

  void word_item() {
    const std::string& word = next().text;
    if (auto month = lookup(kMonthNames, word)) {
      if (!is(0, Token::Kind::Number)) reader_.fail("a day must follow the month \"" + word + "\"");
      int day = small(next(), 2);
      return set_date({optional_year(), *month, day});
    }
    if (auto day = lookup(kWeekdayNames, word)) return set_weekday(*day, 0);
    if (word == "next" || word == "last" || word == "this") {
      int ordinal = word == "next" ? 1 : word == "last" ? -1 : 0;
      const Token* t = peek();
      if (t && t->kind == Token::Kind::Word) {
        if (auto day = lookup(kWeekdayNames, t->text)) {
          ++pos_;
          return set_weekday(*day, ordinal);
        }
        // The ordinal doubles as the amount: "last month" is -1 month, and "this week" is 0 and
        // leaves the date alone.
        if (unit_at(0)) return relative(ordinal);
      }
      reader_.fail("a unit or weekday must follow \"" + word + "\"");
    }
    if (unit_of(word)) {
      // A unit without a number counts as one. Stepping back leaves the unit for relative() to
      // take, so "day ago" becomes -1 day.
      --pos_;
      return relative(1);
    }
    if (word == "yesterday") return add_relative(Unit::Day, -1);
    if (word == "tomorrow") return add_relative(Unit::Day, 1);
    if (word == "today" || word == "now") return add_relative(Unit::Day, 0);
    reader_.fail("unknown word \"" + word + "\"");
  }

  const Reader& reader_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  Items items_;
};

// Days to move forward (or back, for "last") from weekday `current` to the item's weekday.
int weekday_shift(const WeekdayItem& item, int current) {
  // ahead is 0 to 6. From a Wednesday (3), friday (5) is 2 ahead: bare and "next" both give 2, and
  // "last" gives 2 - 7 = -5. On a Friday ahead is 0, so "next" gives 7 and "last" gives -7.
  int ahead = (item.day - current + 7) % 7;
  int extra = item.ordinal - (item.ordinal > 0 && current != item.day ? 1 : 0);
  return ahead + 7 * extra;
}

int weekday_of_days(std::int64_t days) {
  // days % 7 lies between -6 and 6, so adding 11 makes it positive before the second remainder.
  // Day 0 gives 4, and day -1 gives 10 % 7 = 3, a Wednesday.
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second;
  int isdst;
};

class Evaluator {
 public:
  Evaluator(const Reader& reader, const DateContext& context, const Items& items)
      : reader_(reader), context_(context), items_(items) {}

  // Starts from the fields of now in the context's zone and overwrites those the text names. That
  // holds even when the text has its own zone: "10:30 UTC" is 10:30 UTC on the day it now is in
  // the context's zone.
  MillisSinceEpoch run() {
    // Rounding down keeps now_millis within 0 to 999 before 1970 too: -1 becomes second -1 and 999
    // milliseconds.
    std::int64_t now_seconds = floor_div(context_.now, 1000);
    std::int64_t now_millis = context_.now - now_seconds * 1000;
    Civil now = now_fields(now_seconds);
    Civil want = now;
    if (items_.date) {
      want.year = items_.date->year.value_or(now.year);
      want.month = items_.date->month;
      want.day = items_.date->day;
      if (want.year < kMinCalendarYear || want.year > kMaxCalendarYear) out_of_range();
      if (static_cast<unsigned>(want.day) > days_in_month(want.year, want.month)) {
        reader_.fail("day " + std::to_string(want.day) + " is not in month " +
                     std::to_string(want.month) + " of " + std::to_string(want.year));
      }
      // A weekday beside a date only says which day that date is; it must agree.
      const auto& weekday = items_.weekday;
      if (weekday &&
          (weekday->ordinal != 0 ||
           weekday_of_days(days_from_civil({want.year, static_cast<unsigned>(want.month),
                                            static_cast<unsigned>(want.day)})) != weekday->day)) {
        reader_.fail("the weekday does not match the date");
      }
    }
    // The zone needs no test here, as it is read only after a time.
    bool clock_from_now = !items_.time && !items_.date && !items_.weekday;
    if (items_.time) {
      want.hour = items_.time->hour;
      want.minute = items_.time->minute;
      want.second = items_.time->second;
    } else if (!clock_from_now) {
      want.hour = want.minute = want.second = 0;
    }
    // Only relative items keep now's offset from UTC through added days; anything else reads
    // the clock time afresh.
    want.isdst = clock_from_now ? now.isdst : -1;

    std::int64_t seconds;
    if (items_.zone_offset || context_.zone == DateContext::Zone::FixedOffset) {
      seconds = at_fixed_offset(want, items_.zone_offset.value_or(context_.offset_seconds));
    } else {
      seconds = in_local_zone(want);
    }
    // Added to the instant, so "2 hours" is 7200 elapsed seconds even across a daylight-saving
    // change.
    if (__builtin_add_overflow(seconds, items_.seconds, &seconds)) out_of_range();
    // The year checks ran before days and seconds were added, so the final day is checked again,
    // ahead of the multiplication.
    if (!calendar_holds_day(floor_div(seconds, 86'400))) out_of_range();
    return seconds * 1000 + (clock_from_now ? now_millis : 0);
  }

 private:
  [[noreturn]] void out_of_range() const { reader_.fail("the date is out of range"); }

  Civil now_fields(std::int64_t now_seconds) const {
    if (context_.zone == DateContext::Zone::FixedOffset) {
      return civil_at(now_seconds + context_.offset_seconds);
    }
    time_t t = static_cast<time_t>(now_seconds);
    struct tm local {};
    if (!localtime_r(&t, &local)) out_of_range();
    return Civil{local.tm_year + std::int64_t{1900},
                 local.tm_mon + 1,
                 local.tm_mday,
                 local.tm_hour,
                 local.tm_min,
                 local.tm_sec,
                 local.tm_isdst};
  }

  static Civil civil_at(std::int64_t local_seconds) {
    std::int64_t days = floor_div(local_seconds, 86'400);
    std::int64_t rest = local_seconds - days * 86'400;
    CivilDate date = civil_from_days(days);
    return Civil{date.year,
                 static_cast<int>(date.month),
                 static_cast<int>(date.day),
                 static_cast<int>(rest / 3600),
                 static_cast<int>(rest / 60 % 60),
                 static_cast<int>(rest % 60),
                 0};
  }

  std::int64_t at_fixed_offset(const Civil& want, std::int32_t offset) const {
    std::int64_t days =
        days_from_civil({want.year, static_cast<unsigned>(want.month), 1}) + want.day - 1;
    if (items_.weekday && !items_.date)
      days += weekday_shift(*items_.weekday, weekday_of_days(days));
    if (items_.years || items_.months || items_.days) {
      CivilDate date = civil_from_days(days);
      // A single count of months carries across years both ways: February 2024 less 3 months is
      // 24289 - 3 = 24286, which is year 2023, month 11.
      std::int64_t months = (date.year + items_.years) * 12 + (date.month - 1) + items_.months;
      std::int64_t year = floor_div(months, 12);
      if (year < kMinCalendarYear || year > kMaxCalendarYear) out_of_range();
      // Counting from the 1st lets a day past the month's end run on: Jan 31, 2023 plus one month
      // is Feb 1 plus 30 days, Mar 3.
      days = days_from_civil({year, static_cast<unsigned>(months - year * 12 + 1), 1}) +
             (date.day - 1) + items_.days;
    }
    // The offset counts east, so it is subtracted: 10:30 at +0530 is 05:00 UTC.
    return days * 86'400 + want.hour * 3600 + want.minute * 60 + want.second - offset;
  }

  std::int64_t in_local_zone(const Civil& want) const {
    struct tm requested {};
    requested.tm_year = static_cast<int>(want.year - 1900);
    requested.tm_mon = want.month - 1;
    requested.tm_mday = want.day;
    requested.tm_hour = want.hour;
    requested.tm_min = want.minute;
    requested.tm_sec = want.second;
    requested.tm_isdst = want.isdst;
    struct tm t = requested;
    time_t start = make_time(t);
    // mktime moves a skipped clock time to one that exists, so a changed field means the requested
    // time does not. This tests the starting date, before the weekday or relative items shift it.
    if (t.tm_year != requested.tm_year || t.tm_mon != requested.tm_mon ||
        t.tm_mday != requested.tm_mday || t.tm_hour != requested.tm_hour ||
        t.tm_min != requested.tm_min || t.tm_sec != requested.tm_sec) {
      reader_.fail("the time does not exist in the local time zone");
    }
    if (items_.weekday && !items_.date) {
      // The day may land below 1 or past the month's end, which mktime normalizes. The flag is
      // reset to -1 so that the offset is looked up for the new day.
      t.tm_mday += weekday_shift(*items_.weekday, t.tm_wday);
      t.tm_isdst = -1;
      start = make_time(t);
    }
    if (items_.years || items_.months || items_.days) {
      t.tm_year += static_cast<int>(items_.years);
      t.tm_mon += static_cast<int>(items_.months);
      t.tm_mday += static_cast<int>(items_.days);
      // The weekday step may have pushed the clock out of a daylight-saving gap, so the requested
      // time is put back for the final date.
      t.tm_hour = requested.tm_hour;
      t.tm_min = requested.tm_min;
      t.tm_sec = requested.tm_sec;
      // With only relative items this is now's flag: "yesterday" from 12:34 daylight time into a
      // day of standard time gives 11:34, exactly 24 hours earlier. Otherwise it is -1 and the
      // clock time is kept.
      t.tm_isdst = requested.tm_isdst;
      start = make_time(t);
    }
    return static_cast<std::int64_t>(start);
  }

  time_t make_time(struct tm& t) const {
    // The return value -1 cannot signal failure by itself, since it is also the last second before
    // 1970.
    t.tm_wday = -1;  // mktime leaves it alone only when it fails
    time_t result = mktime(&t);
    if (t.tm_wday == -1) out_of_range();
    return result;
  }

  const Reader& reader_;
  const DateContext& context_;
  const Items& items_;
};

}  // namespace

MillisSinceEpoch parse_relative_date(const DateContext& context, std::string_view text) {
  Reader reader(text);
  // parse() returns a copy, so items outlives the temporary parser; the evaluator keeps references
  // to reader, context and items.
  Items items = ItemParser(reader, reader.tokenize()).parse();
  return Evaluator(reader, context, items).run();
}

}  // namespace qv
