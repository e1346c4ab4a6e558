// JSON parsing for outside input that keeps every number's value exactly as written.
//
// Boost.JSON before 1.83 converts decimal text to double with a fast path that can land one
// unit in the last place away from the nearest double, so a value passed through the gateway
// (parsed, then serialised again for PostgreSQL) could come back changed. This parser reads
// with the same grammar, limits and error codes as boost::json::parse, but converts every
// non-integer number from its own text, correctly rounded. Integers stay int64/uint64.
#pragma once

#include <boost/json.hpp>
#include <string_view>

namespace lornavi::gateway {

// Standard JSON only, nesting at most boost::json::parse_options{}.max_depth deep. On failure
// sets `ec` and returns null.
boost::json::value parse_json_exact(std::string_view text, boost::system::error_code& ec);

// As above; throws boost::system::system_error on failure.
boost::json::value parse_json_exact(std::string_view text);

}  // namespace lornavi::gateway
