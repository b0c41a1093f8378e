/*
 * Places the anchor reference in the native library's own binary.
 */
#include "core/static_tls.h"

namespace Zandrel::Core {

void require_library_static_tls() { require_static_tls(); }

}  // namespace Zandrel::Core
