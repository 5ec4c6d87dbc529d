/*
 * Checks folding and polling of whole drawings on a generated circuit, by counting marks in the
 * text and calls of the poll rather than comparing layouts.
 */
#include "draw/draw.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zel {
namespace {

Circuit marked(int layers) {
    Circuit c(3);
    for (int i = 0; i < layers; ++i) {
        c.h(i % 3);
        if (i % 7 == 0) c.probe("p" + std::to_string(i));
        if (i % 5 == 0) c.barrier("b" + std::to_string(i) + ".");
        c.cx(i % 3, (i + 1) % 3);
    }
    c.measure(1, 0);
    return c;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // The search resumes one byte after each match, so overlapping matches count too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(draw, folded_sections_keep_every_mark_once_and_no_fold_is_the_plain_drawing) {
    const Circuit c = marked(60);
    const std::string plain = draw_circuit(c);
    EXPECT_EQ(draw_circuit(c, DrawOptions{0, {}}), plain);
    // The columns take 626 cells besides the row labels, so even 500 folds; 1 puts each column in
    // its own section.
    for (std::uint64_t fold : {1, 30, 77, 500}) {
        const std::string folded = draw_circuit(c, DrawOptions{fold, {}});
        EXPECT_EQ(count(folded, "↑"), count(plain, "↑")) << fold;
        // The closing dot keeps b5. from matching inside b55.
        for (int i = 0; i < 60; i += 5) EXPECT_EQ(count(folded, "b" + std::to_string(i) + "."), 1u) << fold << " " << i;
        EXPECT_EQ(count(folded, "»") > 0, count(folded, "«") > 0);
    }
}

TEST(draw, a_poll_that_throws_stops_the_drawing_and_frees_it) {
    const Circuit c = marked(20000);
    // Building the roughly 46,900 columns makes about 45 polls, so 1 and 30 stop the building and
    // 90 stops the writing of rows.
    for (int stop_at : {1, 30, 90}) {
        int calls = 0;
        const DrawOptions options{50, [&] {
                                      if (++calls == stop_at) throw std::runtime_error("stop");
                                  }};
        EXPECT_THROW(draw_circuit(c, options), std::runtime_error);
        EXPECT_EQ(calls, stop_at);
    }
    int calls = 0;
    draw_circuit(c, DrawOptions{0, [&] { ++calls; }});
    EXPECT_GT(calls, 100);  // about one poll per 1024 columns built or written
}

}  // namespace
}  // namespace zel
