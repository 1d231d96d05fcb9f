#include "journal/des_cipher.h"
