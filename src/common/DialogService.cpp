#include "DialogService.h"
