# Writes the application configuration into a C++ source at build time:
#   cmake -DOUT=... -DAPP=... -DCAPABILITY=... -DPERMISSIONS=... -DICON=... -P embed_config.cmake
file(READ ${APP} app_json)
file(READ ${CAPABILITY} capability_json)
file(READ ${PERMISSIONS} permissions_json)
file(READ ${ICON} icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
file(WRITE ${OUT}.tmp "// Generated from config/ at build time. Do not edit.
#include \"shell/app_context.h\"

namespace zv::shell::generated {
namespace {
const unsigned char kIcon[] = {${icon_bytes}};
}  // namespace
std::string_view app_json() { return R\"zvcfg(${app_json})zvcfg\"; }
std::string_view capability_json() { return R\"zvcfg(${capability_json})zvcfg\"; }
std::string_view permissions_json() { return R\"zvcfg(${permissions_json})zvcfg\"; }
std::span<const unsigned char> default_icon_rgba() { return kIcon; }
}  // namespace zv::shell::generated
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
