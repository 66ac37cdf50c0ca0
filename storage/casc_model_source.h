#pragma once

// A model source over an opened CASC storage of a later client.

#include <memory>

#include "storage/model_source.h"

namespace varnu {
class CascStorage;
}

namespace varnu::assets {

/// A source that reads through `storage`, which it does not own: the storage must stay open and
/// at the same address until the source is destroyed. Never fails and reads nothing yet. Like
/// the storage, the source is read by one thread at a time.
std::unique_ptr<ModelSource> makeCascModelSource(CascStorage& storage);

}  // namespace varnu::assets
