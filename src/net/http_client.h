#pragma once
// The one shared HTTP(S) client of the process. Placeholder until the network layer lands.

#include <memory>

#include "base/result.h"

namespace tf {

class HttpClient {
 public:
  // Built once at start; copies are cheap handles to the same connection pool.
  static Result<HttpClient> create();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tf
