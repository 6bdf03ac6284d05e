#include "check/HttpExchange.h"

namespace kestrune {

std::vector<ResolvedAddress> SystemResolve(const std::string&, const std::string&) { return {}; }

int HttpExchange(std::string_view, std::string_view, std::string_view, std::string&, std::string&,
                 const ExchangeOptions&) {
  return ConnectFailed;  // placeholder until the client lands
}

}  // namespace kestrune
