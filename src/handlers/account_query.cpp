// Not built yet: the request is answered by freeing the slot.
#include "handlers/handlers.h"
#include "handlers/session_state.h"

namespace orva {

void RunAccountQuery() { SetIdle(); }

}  // namespace orva
