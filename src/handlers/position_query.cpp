// Not built yet: the requests end with the slot freed and nothing posted.
#include "handlers/handlers.h"

namespace orva {

Outcome RunPositionQuery() { return Outcome(); }
Outcome RunSinglePositionQuery() { return Outcome(); }

}  // namespace orva
