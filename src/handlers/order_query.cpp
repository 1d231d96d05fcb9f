// Not built yet: the request is answered by freeing the slot.
#include "handlers/handlers.h"
#include "handlers/session_state.h"

namespace orva {

void RunOrderQuery() { SetIdle(); }

}  // namespace orva
