// The key built into the programs of the product. It opens the sealed keys kept
// in the registry ("ClientKey", "ComKey"); the agent, the credential provider
// and the installer must all build the same one.
#pragma once

#include "Platform/Types.h"

void BuildBuiltinKey(BYTE key[32]);
