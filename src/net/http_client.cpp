#include "net/http_client.h"

namespace tf {

struct HttpClient::Impl {};

Result<HttpClient> HttpClient::create() {
  HttpClient c;
  c.impl_ = std::make_shared<Impl>();
  return c;
}

}  // namespace tf
