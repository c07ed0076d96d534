// The parser library is filled by its readers; this keeps the library non-empty until then.
namespace engine::parser {}
