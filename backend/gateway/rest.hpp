// What the /rest/v1 layer keeps between requests: the signatures of the database functions it
// calls, read from the catalogue.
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

// Overloads of one function name.
using SignatureCache = ExpiringCache<std::vector<FunctionSig>>;

}  // namespace lornavi::gateway
