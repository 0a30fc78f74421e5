// List-directed input. Tokens are views into the current record; nothing is allocated
// per value except for quoted strings, so arrays of millions of values read quickly.
#include "platform/list_read.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "platform/format_number.h"

namespace korva {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
// Quotes are not listed because they matter only at the start of a value; inside an unquoted token
// they are ordinary characters.
bool ends_token(char c) {
  return is_blank(c) || c == ',' || c == '/';
}
char up(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

enum class SlotKind { Int, Float, Double, Bool, String };

// Converts one token for a target of the given kind; p must point to an object of that kind.
// Strings accept quoted and bare tokens alike, while the other kinds refuse quoted text, so '12'
// is an Error for an integer.
bool convert(std::string_view tok, bool quoted, SlotKind kind, void* p) {
  switch (kind) {
    case SlotKind::String:
      static_cast<std::string*>(p)->assign(tok);
      return true;
    case SlotKind::Int: {
      if (quoted) return false;
      const char* b = tok.data();
      const char* e = b + tok.size();
      // from_chars accepts a minus sign but not a plus, so the plus is stepped over here.
      if (b != e && *b == '+') ++b;
      std::int32_t v;
      auto r = std::from_chars(b, e, v);
      // The whole token has to be used, so "12.5" is not an integer. Values outside 32 bits fail
      // through ec.
      if (r.ec != std::errc() || r.ptr != e) return false;
      *static_cast<std::int32_t*>(p) = v;
      return true;
    }
    case SlotKind::Float:
    case SlotKind::Double: {
      if (quoted || tok.empty()) return false;
      // A lone sign or point is not a number.
      bool digit = false;
      for (char c : tok) {
        if (c >= '0' && c <= '9') {
          digit = true;
          break;
        }
        // Lets INF and NAN through to parse_real_field, which makes the final decision. The scan
        // is needed because that function reads some digitless fields as 0.
        if (up(c) == 'I' || up(c) == 'N') {
          digit = true;
          break;
        }
      }
      if (!digit) return false;
      // No implied decimals and no scale factor apply here, so "12" is 12.0.
      if (kind == SlotKind::Double)
        return detail::parse_real_field(tok, 0, 0, false, *static_cast<double*>(p));
      return detail::parse_real_field(tok, 0, 0, false, *static_cast<float*>(p));
    }
    case SlotKind::Bool: {
      if (quoted) return false;
      std::size_t i = 0;
      if (i < tok.size() && tok[i] == '.') ++i;
      if (i >= tok.size()) return false;
      char c = up(tok[i]);
      if (c != 'T' && c != 'F') return false;
      *static_cast<bool*>(p) = c == 'T';
      return true;
    }
  }
  return false;
}

// Reads values for a whole list. run() asks item() for each scalar, item() calls scan() when the
// current repeat is used up, and scan() hands real values to value(). Next fills a string and
// returns false at the end of input. It is held by reference, so it must outlive the reader.
template <typename Next>
class ListReader {
 public:
  explicit ListReader(Next& next) : next_(next) {}

  ReadStatus run(std::span<const ReadTarget> list) {
    // One record is taken up front, so an empty list still consumes a record.
    if (!next_(rec_)) return ReadStatus::End;
    pos_ = 0;
    for (const ReadTarget& t : list) {
      ReadStatus st = ReadStatus::Ok;
      switch (t.index()) {
        case 0:
          st = item(SlotKind::Int, std::get<0>(t));
          break;
        case 1:
          st = item(SlotKind::Float, std::get<1>(t));
          break;
        case 2:
          st = item(SlotKind::Double, std::get<2>(t));
          break;
        case 3:
          st = item(SlotKind::Bool, std::get<3>(t));
          break;
        case 4:
          st = item(SlotKind::String, std::get<4>(t));
          break;
        case 5:
          // The break leaves only the loop; st carries the failure to the test after the switch.
          // After a "/" the remaining elements return Ok at once and keep their old values.
          for (auto& v : std::get<5>(t))
            if ((st = item(SlotKind::Int, &v)) != ReadStatus::Ok) break;
          break;
        case 6:
          for (auto& v : std::get<6>(t))
            if ((st = item(SlotKind::Float, &v)) != ReadStatus::Ok) break;
          break;
        default:
          for (auto& v : std::get<7>(t))
            if ((st = item(SlotKind::Double, &v)) != ReadStatus::Ok) break;
          break;
      }
      if (st != ReadStatus::Ok) return st;
      if (slashed_) return ReadStatus::Ok;
    }
    return ReadStatus::Ok;
  }

 private:
  Next& next_;
  std::string rec_;
  std::size_t pos_ = 0;
  // Tells a separator from a null: in "1,,5" the first comma closes the 1 and the second, with
  // nothing before it, is a null. It carries over record ends, so a comma opening the next record
  // closes the last value.
  bool value_since_comma_ = false;  // a value was read after the last comma (or the start)
  bool slashed_ = false;
  long long repeat_left_ = 0;  // remaining uses of the current r*value
  bool repeat_null_ = false;
  // A view into rec_ or quoted_. It stays valid for all uses of a repeated value because scan()
  // and value(), which replace those strings, run only when repeat_left_ is 0.
  std::string_view repeat_tok_;
  bool repeat_quoted_ = false;
  std::string quoted_;  // text of the last quoted value

  // Reads one value into p: Ok (including a null or after "/"), End or Error.
  ReadStatus item(SlotKind kind, void* p) {
    if (slashed_) return ReadStatus::Ok;
    if (repeat_left_ == 0) {
      ReadStatus st = scan();
      if (st != ReadStatus::Ok) return st;
      if (slashed_) return ReadStatus::Ok;
    }
    // One use is spent for a null too, but a null leaves the target as it was.
    --repeat_left_;
    if (repeat_null_) return ReadStatus::Ok;
    return convert(repeat_tok_, repeat_quoted_, kind, p) ? ReadStatus::Ok : ReadStatus::Error;
  }

  // Finds the next value, null or "/"; sets the repeat state.
  ReadStatus scan() {
    while (true) {
      while (pos_ < rec_.size() && is_blank(rec_[pos_])) ++pos_;
      if (pos_ >= rec_.size()) {
        if (!next_(rec_)) return ReadStatus::End;
        pos_ = 0;
        continue;
      }
      char c = rec_[pos_];
      if (c == ',') {
        ++pos_;
        if (!value_since_comma_) {
          set_null(1);
          return ReadStatus::Ok;
        }
        value_since_comma_ = false;
        continue;
      }
      if (c == '/') {
        // The flag stays set for the rest of the read, so each later item keeps its value and the
        // read ends with Ok.
        slashed_ = true;
        return ReadStatus::Ok;
      }
      value_since_comma_ = true;
      // r*value or r*
      std::size_t q = pos_;
      while (q < rec_.size() && rec_[q] >= '0' && rec_[q] <= '9') ++q;
      long long r = 1;
      // Digits count as a repeat only when a '*' follows directly. Otherwise pos_ has not moved
      // and the digits are read again as part of the value.
      if (q > pos_ && q < rec_.size() && rec_[q] == '*') {
        r = 0;
        for (std::size_t i = pos_; i < q; ++i) {
          r = r * 10 + (rec_[i] - '0');
          // Checked after each digit, so r cannot overflow.
          if (r > 1000000000000LL) return ReadStatus::Error;
        }
        if (r == 0) return ReadStatus::Error;
        pos_ = q + 1;
        // Nothing after the '*' makes r nulls: "2*,5" skips two targets and stores 5 in the third.
        if (pos_ >= rec_.size() || ends_token(rec_[pos_])) {
          set_null(r);
          return ReadStatus::Ok;
        }
      }
      return value(r);
    }
  }

  void set_null(long long r) {
    repeat_left_ = r;
    repeat_null_ = true;
  }

  // Takes the token at pos_ and arms it for r uses. The caller guarantees that pos_ is on a
  // character that is neither a blank nor a separator, so an unquoted token has at least one
  // character.
  ReadStatus value(long long r) {
    char c = rec_[pos_];
    repeat_left_ = r;
    repeat_null_ = false;
    if (c == '\'' || c == '"') {
      // A quoted string may continue on the next record.
      quoted_.clear();
      ++pos_;
      while (true) {
        // Record ends inside quotes add no character: the text simply goes on with the first
        // column of the next record.
        if (pos_ >= rec_.size()) {
          if (!next_(rec_)) return ReadStatus::End;
          pos_ = 0;
          continue;
        }
        char d = rec_[pos_++];
        if (d == c) {
          // A doubled quote stands for one, but both halves must be in the same record; a quote in
          // the last column closes the string.
          if (pos_ < rec_.size() && rec_[pos_] == c) {
            quoted_ += c;
            ++pos_;
            continue;
          }
          break;
        }
        quoted_ += d;
      }
      repeat_tok_ = quoted_;
      repeat_quoted_ = true;
    } else {
      std::size_t b = pos_;
      while (pos_ < rec_.size() && !ends_token(rec_[pos_])) ++pos_;
      repeat_tok_ = std::string_view(rec_).substr(b, pos_ - b);
      repeat_quoted_ = false;
    }
    return ReadStatus::Ok;
  }
};

}  // namespace

ReadStatus read_list(Unit& unit, std::span<const ReadTarget> list) {
  auto next = [&](std::string& r) { return unit.read_record(r); };
  ListReader<decltype(next)> reader(next);
  return reader.run(list);
}

ReadStatus read_list(std::span<const std::string> records, std::span<const ReadTarget> list,
                     std::size_t* consumed) {
  std::size_t n = 0;
  auto next = [&](std::string& r) {
    if (n >= records.size()) return false;
    r = records[n++];
    return true;
  };
  ListReader<decltype(next)> reader(next);
  ReadStatus st = reader.run(list);
  // Counts the records taken even when the read ends in End or Error.
  if (consumed) *consumed = n;
  return st;
}

}  // namespace korva
