#pragma once
// The compiled web-client files (generated at build time by tools/).
// (Completed by the context subsystem.)
namespace duskhaven::context {

struct EmbeddedAssetTable;

} // namespace duskhaven::context
