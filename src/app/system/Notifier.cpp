#include "system/Notifier.h"
