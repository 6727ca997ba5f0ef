// The loader's own allocations failing one by one: every one must end the
// load with the "not enough memory" error and leave nothing behind (the
// sanitizer's leak check sees the rest). The loader is compiled into this
// program with its allocation seam, and driven through its function table as
// gdk-pixbuf drives it.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "writer/qtl_writer.h"

namespace {
int failAt = 0;  // the allocation that fails (1 = the first); 0: none
int allocations = 0;
}  // namespace

bool QtlLoaderAllocationFails() {
  return ++allocations == failAt;
}

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

constexpr char kMemoryMessage[] = "There is not enough memory for the picture.";

// One load, failing at allocation `n`: the pixbuf, or null and the error.
struct TLoad {
  GdkPixbuf* pixbuf = nullptr;
  GError* error = nullptr;
  ~TLoad() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    if (error != nullptr) g_error_free(error);
  }
};

void UpdatedDrop(GdkPixbuf*, int, int, int, int, gpointer) {}
void PreparedKeep(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer user) {
  *static_cast<GdkPixbuf**>(user) = GDK_PIXBUF(g_object_ref(pixbuf));
}

void LoadWhole(const GdkPixbufModule& module, const std::vector<uint8_t>& bytes, TLoad& load) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  rewind(file);
  load.pixbuf = module.load(file, &load.error);
  fclose(file);
}

void LoadInChunks(const GdkPixbufModule& module, const std::vector<uint8_t>& bytes, TLoad& load) {
  gpointer context =
      module.begin_load(nullptr, &PreparedKeep, &UpdatedDrop, &load.pixbuf, &load.error);
  if (context == nullptr) return;
  bool fed = true;
  for (size_t at = 0; fed && at < bytes.size(); at += 1000) {
    const size_t n = std::min<size_t>(1000, bytes.size() - at);
    fed = module.load_increment(context, bytes.data() + at, guint(n), &load.error);
  }
  // gdk-pixbuf ends every load with stop_load, after a failed write too.
  GError** error = load.error == nullptr ? &load.error : nullptr;
  module.stop_load(context, error);
}

TEST(LoaderAllocations, EachFailureGivesTheMemoryError) {
  GdkPixbufModule module{};
  fill_vtable(&module);
  // Large enough for the collected bytes to grow more than once.
  const std::vector<uint8_t> bytes =
      qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(211, 97, false));
  using TLoader = void (*)(const GdkPixbufModule&, const std::vector<uint8_t>&, TLoad&);
  const struct {
    const char* name;
    TLoader loader;
  } ways[] = {{"whole file", &LoadWhole}, {"in chunks", &LoadInChunks}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    int failing = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      failAt = n;
      allocations = 0;
      TLoad load;
      way.loader(module, bytes, load);
      if (allocations < n) {  // no allocation failed: the load is whole
        ASSERT_NE(load.pixbuf, nullptr);
        EXPECT_EQ(load.error, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(load.pixbuf), 211);
        break;
      }
      ++failing;
      EXPECT_EQ(load.pixbuf, nullptr);
      ASSERT_NE(load.error, nullptr);
      EXPECT_EQ(load.error->domain, GDK_PIXBUF_ERROR);
      EXPECT_EQ(load.error->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
      EXPECT_STREQ(load.error->message, kMemoryMessage);
      ASSERT_LT(n, 100);
    }
    // The collected bytes (several growths), the pixel block and the pixbuf;
    // the incremental load also allocates its state.
    EXPECT_GE(failing, 4);
  }
  failAt = 0;
}

}  // namespace
