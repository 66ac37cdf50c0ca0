#include "storage/model_source.h"

namespace varnu::assets {

// Defined here so that the interface's vtable has one home.
ModelSource::~ModelSource() = default;

}  // namespace varnu::assets
