// Not built yet: the request ends with the slot freed and nothing posted.
#include "handlers/handlers.h"

namespace orva {

Outcome RunAccountQuery() { return Outcome(); }

}  // namespace orva
