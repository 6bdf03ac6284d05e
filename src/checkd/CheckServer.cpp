#include "checkd/CheckServer.h"

namespace kestrune {

struct CheckServer::Impl {};
CheckServer::CheckServer(CheckServerOptions) : m_impl(std::make_unique<Impl>()) {}
CheckServer::~CheckServer() = default;
bool CheckServer::LoadRegistry(const std::string&, std::string*) { return false; }
void CheckServer::AddRegisteredName(std::string_view) {}
std::size_t CheckServer::RegistrySize() const { return 0; }
bool CheckServer::Start(std::string*) { return false; }
std::uint16_t CheckServer::Port() const { return 0; }
void CheckServer::Stop() {}
CheckServer::Stats CheckServer::GetStats() const { return {}; }
int CheckdMain(int, char**) { return 1; }

}  // namespace kestrune
