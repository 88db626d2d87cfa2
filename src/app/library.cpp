// The quorl app library.
namespace quorl {
const char *appLibraryName() { return "quorl-app"; }
}
