#include "check/CheckDomain.h"

namespace kestrune {

std::string BuildCheckRequest(std::string_view, std::string_view) { return {}; }
int ClassifyReplyBody(std::string_view) { return Unrecognised; }
int CheckDomain(std::string_view, const CheckServiceConfig&) { return ConnectFailed; }

}  // namespace kestrune
