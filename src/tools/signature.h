#pragma once
// A page method's TypeScript signature as a row declares it, read into its parts:
// "window.setDecorations(decorated: boolean): null".

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vossel::page_api {

// A parameter of a page method, which the method sends under its name.
struct Param {
  enum class Presence { required, optional, rest };
  std::string name;
  std::string type;
  Presence presence = Presence::required;
};

// A signature's parts: "window.setDecorations" or nothing for the row's own name, the type
// parameters, the parameters and the reply.
struct Signature {
  std::string place;
  std::string generics;
  std::vector<Param> params;
  std::string reply;
};

// Fails with what is wrong: "no parameter list", "a parameter without a type: …".
Result<Signature> parse_signature(std::string_view text);

}  // namespace vossel::page_api
