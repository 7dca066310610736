// Storage blocks of a run. They come from malloc, so that a growing macro
// text can be moved by realloc, which grows a large block without copying it.
#pragma once

#include <cstdlib>
#include <memory>

namespace zorv {

struct FreeBlock {
  void operator()(char* p) const noexcept { std::free(p); }
};

using Block = std::unique_ptr<char[], FreeBlock>;

}  // namespace zorv
