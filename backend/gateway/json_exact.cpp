#include "backend/gateway/json_exact.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace lornavi::gateway {
namespace {

// Builds the value like Boost's own parser does, except for doubles, which are converted from
// the number's text with std::from_chars (correctly rounded) instead of Boost's estimate.
class ExactHandler {
 public:
  // The limits' names are the ones basic_parser asks its handler for.
  // NOLINTBEGIN(readability-identifier-naming)
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();
  // NOLINTEND(readability-identifier-naming)

  boost::json::value_stack st;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::json::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    st.push_string(s);
    return true;
  }
  // A number split across input buffers arrives in parts; the last part comes with the value.
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    number_.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    number_.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
    std::string_view text(s.data(), s.size());
    if (!number_.empty()) {
      number_.append(s.data(), s.size());
      text = number_;
    }
    st.push_double(exact_double(text, d));
    number_.clear();
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  // The grammar has already been checked, so the text is a valid JSON number. Where the value
  // lies beyond double's range (from_chars declines to round it to zero or infinity), Boost's
  // own result stands, as it did before.
  static double exact_double(std::string_view text, double fallback) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, err] = std::from_chars(text.data(), end, value);
    if (err != std::errc{} || ptr != end)
      return fallback;
    return value;
  }

  std::string number_;
};

}  // namespace

boost::json::value parse_json_exact(std::string_view text, boost::system::error_code& ec) {
  ec = {};
  boost::json::basic_parser<ExactHandler> parser{boost::json::parse_options{}};
  parser.handler().st.reset();
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size())
    ec = boost::json::error::extra_data;
  if (ec)
    return nullptr;
  return parser.handler().st.release();
}

boost::json::value parse_json_exact(std::string_view text) {
  boost::system::error_code ec;
  auto value = parse_json_exact(text, ec);
  if (ec)
    throw boost::system::system_error(ec);
  return value;
}

}  // namespace lornavi::gateway
