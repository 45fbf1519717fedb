#pragma once
// The compiled application context: identity, settings, default window icon, the permission
// checker around the capability grant, and the asset store around the embedded asset table.
// (Completed by the context subsystem; this is the shape the shell builds against.)
#include <expected>
#include <memory>
#include <string>

#include "context/asset_store.hpp"
#include "context/embedded_asset_table.hpp"

namespace duskhaven::context {

struct ApplicationContext;

// Fails only on a build defect (a version text or a pattern that does not compile).
std::expected<ApplicationContext, std::string> build_application_context(EmbeddedAssetTable table);

} // namespace duskhaven::context
