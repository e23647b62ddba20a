#pragma once
// The workspace store: the folder layout, box and group documents, names, and the read model.
#include "workspace/create.hpp"
#include "workspace/delete.hpp"
#include "workspace/document.hpp"
#include "workspace/groups.hpp"
#include "workspace/names.hpp"
#include "workspace/outline.hpp"
