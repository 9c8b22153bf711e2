#pragma once
// The inference stream's request record (request.h), its event payloads
// (events.h) and the registry of abort handles of running streams
// (abort_registry.h).
#include "commands/inference/abort_registry.h"
#include "commands/inference/events.h"
#include "commands/inference/request.h"
