// What the /rest/v1 layer keeps between requests: the signatures of the database functions it
// calls, read from the catalogue, and the argument checks they are listed with.
#pragma once

#include <string>
#include <vector>

#include "backend/gateway/cache.hpp"

namespace lornavi::gateway {

struct FunctionArg {
  std::string name;
  unsigned oid = 0;
  bool is_array = false;
  bool is_json = false;
};

struct FunctionSig {
  std::vector<FunctionArg> args;
  int required = 0;
  bool returns_set = false;
  bool returns_void = false;
  // Returns json or jsonb, whose text is already the answer's JSON.
  bool returns_json = false;
};

// What /rest/v1/rpc knows of one function name: its overloads, and the argument check it is
// listed with in `app.argument_checks` (empty: none).
struct FunctionEntry {
  std::vector<FunctionSig> overloads;
  std::string check;
};

using SignatureCache = ExpiringCache<FunctionEntry>;

}  // namespace lornavi::gateway
