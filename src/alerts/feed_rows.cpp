#include <array>
#include <bit>
#include <boost/json.hpp>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "alerts/feed.hpp"

namespace lornavi::alerts {

namespace {

namespace json = boost::json;

constexpr std::size_t kSeenIdsLimit = 1000;

std::string_view text_field(const json::object& row, std::string_view key) {
  const auto* value = row.if_contains(key);
  if (value == nullptr || !value->is_string())
    return {};
  return value->get_string();
}

const json::string* text_id(const json::value& row) {
  const auto* object = row.if_object();
  if (object == nullptr)
    return nullptr;
  const auto* id = object->if_contains("id");
  return id ? id->if_string() : nullptr;
}

std::optional<std::uint64_t> non_negative_integer(const json::value* value) {
  if (value == nullptr)
    return std::nullopt;
  if (value->is_uint64())
    return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) {
    return static_cast<std::uint64_t>(value->get_int64());
  }
  return std::nullopt;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool success(unsigned status) {
  return status >= 200 && status <= 299;
}

// Reads the rows of a feed answer in one pass over its text, checking that the whole text is
// valid JSON (RFC 8259: UTF-8 throughout, every escape and surrogate pair well formed, at most
// 32 arrays and objects deep, as the JSON library allows) while only the five texts of each row
// are taken. They are copied, escapes undone, into `storage`, whose capacity is the answer's
// size, so it never moves: an unescaped text is never longer than its source. A key given twice
// counts with its last value; a value that is no text clears a field.
//
// A general parser reports every value, key and piece of text to its handler; the feed's rows
// are ten or so objects of short texts, and here the scan over them is the work of the poll.
class FeedScanner {
 public:
  FeedScanner(std::string_view text, std::string& storage)
      : at_(text.data()), end_(text.data() + text.size()), storage_(storage) {}

  // True when the text is one JSON array, with nothing but white space around it.
  bool scan() {
    // A feed page holds a few dozen rows at most.
    rows_.reserve(32);
    skip_space();
    if (at_ == end_ || *at_ != '[')
      return false;
    ++at_;
    if (!answer_rows())
      return false;
    skip_space();
    return at_ == end_;
  }

  std::vector<FeedRow> rows() const {
    std::vector<FeedRow> rows;
    rows.reserve(rows_.size());
    for (const auto& row : rows_) {
      rows.push_back(
          FeedRow{text(row[Field::id]),
                  row[Field::created_at].is_text ? std::optional(text(row[Field::created_at]))
                                                 : std::nullopt,
                  text(row[Field::kind]), text(row[Field::org_id]), text(row[Field::resource_id])});
    }
    return rows;
  }

 private:
  // The five fields of a row, as indexes into a row's texts; `none` for any other key.
  enum class Field : std::size_t { id, created_at, kind, org_id, resource_id, none };
  static constexpr std::size_t kFields = static_cast<std::size_t>(Field::none);
  struct Text {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool is_text = false;
  };
  struct Row {
    std::array<Text, kFields> texts{};
    Text& operator[](Field field) { return texts[static_cast<std::size_t>(field)]; }
    const Text& operator[](Field field) const { return texts[static_cast<std::size_t>(field)]; }
  };
  // Arrays and objects nested deeper than this make the answer invalid.
  static constexpr int kMaxDepth = 32;

  static Field field_of(std::string_view key) {
    switch (key.size()) {
      case 2:
        return key == "id" ? Field::id : Field::none;
      case 4:
        return key == "kind" ? Field::kind : Field::none;
      case 6:
        return key == "org_id" ? Field::org_id : Field::none;
      case 10:
        return key == "created_at" ? Field::created_at : Field::none;
      case 11:
        return key == "resource_id" ? Field::resource_id : Field::none;
      default:
        return Field::none;
    }
  }

  std::string_view text(const Text& t) const {
    return t.is_text ? std::string_view(storage_).substr(t.offset, t.size) : std::string_view();
  }

  void skip_space() {
    // Every byte of white space sorts at or below the space; most bytes met here sort above.
    while (at_ != end_ && static_cast<unsigned char>(*at_) <= ' ' &&
           (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
      ++at_;
  }
  // Skips white space, then takes `c` if it comes next.
  bool take(char c) {
    // Answers usually come without white space between their tokens.
    if (at_ != end_ && *at_ == c) {
      ++at_;
      return true;
    }
    skip_space();
    if (at_ == end_ || *at_ != c)
      return false;
    ++at_;
    return true;
  }

  // The answer's array, after its '[': objects are rows, anything else is only checked.
  bool answer_rows() {
    if (take(']'))
      return true;
    do {
      skip_space();
      if (at_ != end_ && *at_ == '{') {
        ++at_;
        if (!row())
          return false;
      } else if (!value(1)) {
        return false;
      }
    } while (take(','));
    return take(']');
  }

  // A row object, after its '{'.
  bool row() {
    Row row{};
    if (!take('}')) {
      std::string key;
      do {
        skip_space();
        if (at_ == end_ || *at_ != '"')
          return false;
        ++at_;
        std::string_view name;
        if (!key_text(key, name) || !take(':'))
          return false;
        const Field field = field_of(name);
        skip_space();
        if (at_ != end_ && *at_ == '"') {
          ++at_;
          if (field == Field::none) {
            if (!string_text(nullptr))
              return false;
          } else {
            const std::size_t offset = storage_.size();
            if (!string_text(&storage_))
              return false;
            row[field] = Text{offset, storage_.size() - offset, true};
          }
        } else {
          if (!value(2))
            return false;
          if (field != Field::none)
            row[field] = Text{};
        }
      } while (take(','));
      if (!take('}'))
        return false;
    }
    if (row[Field::id].is_text)
      rows_.push_back(row);
    return true;
  }

  // Any value, checked only; `depth` arrays and objects enclose it.
  bool value(int depth) {
    skip_space();
    if (at_ == end_)
      return false;
    switch (*at_) {
      case '"':
        ++at_;
        return string_text(nullptr);
      case '[':
        ++at_;
        if (depth >= kMaxDepth)
          return false;
        if (take(']'))
          return true;
        do {
          if (!value(depth + 1))
            return false;
        } while (take(','));
        return take(']');
      case '{': {
        ++at_;
        if (depth >= kMaxDepth)
          return false;
        if (take('}'))
          return true;
        do {
          if (!take('"') || !string_text(nullptr) || !take(':') || !value(depth + 1))
            return false;
        } while (take(','));
        return take('}');
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool digits() {
    if (at_ == end_ || !digit(*at_))
      return false;
    while (at_ != end_ && digit(*at_))
      ++at_;
    return true;
  }
  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    if (at_ != end_ && *at_ == '-')
      ++at_;
    if (at_ != end_ && *at_ == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!digits())
        return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-'))
        ++at_;
      if (!digits())
        return false;
    }
    return true;
  }

  // A key, after its opening quote: `name` is its text, in the source when it has no escape,
  // else in `buffer`.
  bool key_text(std::string& buffer, std::string_view& name) {
    const char* start = at_;
    const char* plain_end = plain_run(at_);
    if (plain_end != end_ && *plain_end == '"') {
      name = std::string_view(start, static_cast<std::size_t>(plain_end - start));
      at_ = plain_end + 1;
      return true;
    }
    buffer.clear();
    if (!string_text(&buffer))
      return false;
    name = buffer;
    return true;
  }

  // The longest run from `from` of bytes that a text holds as they are: printable ASCII other
  // than the quote and the backslash. Sixteen bytes are looked at at a time where SSE2 is
  // there (every x86-64 processor), else eight: of the bytes the tests flag in a word, the
  // lowest is always one of those sought (a borrow only carries upwards).
  const char* plain_run(const char* from) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    while (end_ - from >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
      const __m128i sought = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
      // The high bit of each byte: the bytes beyond ASCII.
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(sought) | _mm_movemask_epi8(bytes));
      if (mask != 0)
        return from + std::countr_zero(mask);
      from += 16;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
      const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
      while (end_ - from >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from, 8);
        const std::uint64_t special = ((word - kOnes * 0x20) & ~word & kHighs) |
                                      has_zero(word ^ (kOnes * '"')) |
                                      has_zero(word ^ (kOnes * '\\')) | (word & kHighs);
        if (special != 0)
          return from + std::countr_zero(special) / 8;
        from += 8;
      }
    }
#endif
    while (from != end_) {
      const auto c = static_cast<unsigned char>(*from);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
        break;
      ++from;
    }
    return from;
  }

  // A text, after its opening quote, up to and with its closing quote; its value (escapes
  // undone) is appended to `out` when given.
  bool string_text(std::string* out) {
    for (;;) {
      const char* run = plain_run(at_);
      if (out != nullptr)
        out->append(at_, static_cast<std::size_t>(run - at_));
      at_ = run;
      if (at_ == end_)
        return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        ++at_;
        if (!escape(out))
          return false;
      } else if (c >= 0x80) {
        const char* start = at_;
        if (!utf8_sequence())
          return false;
        if (out != nullptr)
          out->append(start, static_cast<std::size_t>(at_ - start));
      } else {
        return false;  // a control character
      }
    }
  }

  // One well-formed UTF-8 sequence of two to four bytes (RFC 3629: no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  bool utf8_sequence() {
    const auto lead = static_cast<unsigned char>(*at_);
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0)
        low = 0xA0;
      if (lead == 0xED)
        high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0)
        low = 0x90;
      if (lead == 0xF4)
        high = 0x8F;
    } else {
      return false;
    }
    if (end_ - at_ <= more)
      return false;
    for (int i = 1; i <= more; ++i) {
      const auto c = static_cast<unsigned char>(at_[i]);
      if (c < low || c > high)
        return false;
      low = 0x80;
      high = 0xBF;
    }
    at_ += more + 1;
    return true;
  }

  bool hex4(unsigned& code) {
    if (end_ - at_ < 4)
      return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // An escape, after its backslash.
  bool escape(std::string* out) {
    if (at_ == end_)
      return false;
    char plain = 0;
    switch (*at_++) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        unsigned code = 0;
        if (!hex4(code))
          return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
          return false;  // a second half without its first
        if (code >= 0xD800 && code <= 0xDBFF) {
          unsigned second = 0;
          if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u')
            return false;
          at_ += 2;
          if (!hex4(second) || second < 0xDC00 || second > 0xDFFF)
            return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
        }
        if (out != nullptr)
          append_utf8(*out, code);
        return true;
      }
      default:
        return false;
    }
    if (out != nullptr)
      out->push_back(plain);
    return true;
  }

  static void append_utf8(std::string& out, unsigned code) {
    const auto byte = [](unsigned v) { return static_cast<char>(v); };
    if (code < 0x80) {
      out.push_back(byte(code));
    } else if (code < 0x800) {
      out.push_back(byte(0xC0 | (code >> 6)));
      out.push_back(byte(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(byte(0xE0 | (code >> 12)));
      out.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(byte(0x80 | (code & 0x3F)));
    } else {
      out.push_back(byte(0xF0 | (code >> 18)));
      out.push_back(byte(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(byte(0x80 | (code & 0x3F)));
    }
  }

  const char* at_;
  const char* end_;
  std::string& storage_;
  std::vector<Row> rows_;
};

std::vector<FeedRow> rows_of(const json::array& rows) {
  std::vector<FeedRow> views;
  views.reserve(rows.size());
  for (const auto& row : rows) {
    const auto* id = text_id(row);
    if (id == nullptr)
      continue;
    const auto& object = row.get_object();
    const auto* created = object.if_contains("created_at");
    views.push_back(FeedRow{*id,
                            created && created->is_string()
                                ? std::optional<std::string_view>(created->get_string())
                                : std::nullopt,
                            text_field(object, "kind"), text_field(object, "org_id"),
                            text_field(object, "resource_id")});
  }
  return views;
}

}  // namespace

SeenIds collect_seen_alert_ids(const json::array& rows) {
  SeenIds ids;
  for (const auto& row : rows) {
    if (const auto* id = text_id(row))
      ids.emplace(*id);
  }
  return ids;
}

std::optional<std::vector<FeedRow>> read_feed_rows(std::string_view body, std::string& storage) {
  storage.clear();
  storage.reserve(body.size());
  FeedScanner scanner(body, storage);
  if (!scanner.scan())
    return std::nullopt;
  return scanner.rows();
}

std::optional<FeedCandidate> walk_feed_rows(AlertState& state, const json::array& rows) {
  return walk_feed_rows(state, rows_of(rows));
}

std::optional<FeedCandidate> walk_feed_rows(AlertState& state, const std::vector<FeedRow>& rows) {
  std::optional<FeedCandidate> candidate;
  std::optional<std::string_view> newest;
  for (const auto& row : rows) {
    if (row.created_at && (!newest || *row.created_at > *newest))
      newest = row.created_at;
    // Most rows of a poll were seen by the polls before: looked up in place, only a new id is
    // copied into the set.
    if (state.seen_ids.contains(row.id))
      continue;
    state.seen_ids.emplace(row.id);
    // std::string_view compares byte by byte, a proper prefix first.
    if (row.created_at.value_or(std::string_view()) < std::string_view(state.feed_baseline))
      continue;
    if (!candidate) {
      candidate = FeedCandidate{std::string(row.id), std::string(row.kind), std::string(row.org_id),
                                std::string(row.resource_id)};
    }
  }
  if (state.seen_ids.size() > kSeenIdsLimit) {
    SeenIds ids;
    for (const auto& row : rows)
      ids.emplace(row.id);
    state.seen_ids = std::move(ids);
  }
  if (newest && *newest > std::string_view(state.feed_baseline))
    state.feed_baseline = std::string(*newest);
  bool was_primed = state.primed;
  state.primed = true;
  if (!was_primed)
    candidate.reset();
  return candidate;
}

std::optional<RefreshedTokens> parse_refresh_response(std::string_view body, std::uint64_t now_s) {
  boost::system::error_code ec;
  auto parsed = json::parse(body, ec);
  if (ec)
    return std::nullopt;
  const auto* object = parsed.if_object();
  if (object == nullptr)
    return std::nullopt;
  const auto* access = object->if_contains("access_token");
  const auto* refresh = object->if_contains("refresh_token");
  if (access == nullptr || !access->is_string() || refresh == nullptr || !refresh->is_string()) {
    return std::nullopt;
  }
  RefreshedTokens tokens;
  tokens.access_token = access->get_string();
  tokens.refresh_token = refresh->get_string();
  if (auto at = non_negative_integer(object->if_contains("expires_at"))) {
    tokens.expires_at = *at;
  } else if (auto in = non_negative_integer(object->if_contains("expires_in"))) {
    tokens.expires_at = saturating_add(now_s, *in);
  } else {
    tokens.expires_at = saturating_add(now_s, 3600);
  }
  return tokens;
}

bool sound_enabled(unsigned status, std::string_view body) {
  if (!success(status))
    return false;
  boost::system::error_code ec;
  auto parsed = json::parse(body, ec);
  if (ec || !parsed.is_object())
    return false;
  const auto* sound = parsed.get_object().if_contains("soundEnabled");
  return sound != nullptr && sound->is_bool() && sound->get_bool();
}

}  // namespace lornavi::alerts
