#include "support/packed_date_time.h"
