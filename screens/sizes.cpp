/* The text size steps and their geometry, one row per step, and the step
 * the screens draw with. Why these steps: 20 px (about 5 pt on the 300 ppi
 * panel) is the original geometry, kept for those who want the most on a
 * page; 28 px sits between; 34 px (about 8 pt, book text on the device) is
 * the default, with every tap target at least 80 px (about 7 mm) tall;
 * 40 px (about 9.5 pt) is for reading at arm's length. The keys stay
 * 113 px wide at every size, so their labels grow only to 38 px, where
 * "SHIFT" still fits its key. */
#include "screens/sizes.h"

#include <stddef.h>

#include "screens/sizes_hooks.h"

namespace
{

/* Ascending by text_px; the first row is the original geometry. */
// clang-format off
constexpr struct ui_geometry steps[] = {
    {
	.text_px = 20, .code_px = 64, .margin = 0, .centre_rows = 0,
	.line_height = 28, .row_padding = 16,
	.row_min_height = 44,
	.header_height = 48, .banner_height = 40, .home_footer_height = 96,
	.pager_footer_height = 64, .separator_height = 2,
	.mark_read_width = 192, .size_button_width = 64, .bar_button_width = 104,
	.field_gap = 4, .pager_inset = 8, .pager_position_width = 200,
	.list_row_pad = 14, .strip_height = 36,
	.key_height = 88, .key_pitch = 96, .panel_height = 408, .keys_top = 392, .key_px = 32,
    },
    {
	.text_px = 28, .code_px = 72, .margin = 16, .centre_rows = 1,
	.line_height = 40, .row_padding = 22,
	.row_min_height = 64,
	.header_height = 64, .banner_height = 44, .home_footer_height = 136,
	.pager_footer_height = 80, .separator_height = 2,
	.mark_read_width = 232, .size_button_width = 80, .bar_button_width = 136,
	.field_gap = 4, .pager_inset = 8, .pager_position_width = 260,
	.list_row_pad = 18, .strip_height = 48,
	.key_height = 92, .key_pitch = 100, .panel_height = 424, .keys_top = 408, .key_px = 34,
    },
    {
	.text_px = 34, .code_px = 88, .margin = 24, .centre_rows = 1,
	.line_height = 48, .row_padding = 28,
	.row_min_height = 88,
	.header_height = 88, .banner_height = 56, .home_footer_height = 176,
	.pager_footer_height = 100, .separator_height = 2,
	.mark_read_width = 280, .size_button_width = 96, .bar_button_width = 168,
	.field_gap = 4, .pager_inset = 8, .pager_position_width = 320,
	.list_row_pad = 22, .strip_height = 56,
	.key_height = 100, .key_pitch = 108, .panel_height = 456, .keys_top = 440, .key_px = 38,
    },
    {
	.text_px = 40, .code_px = 100, .margin = 32, .centre_rows = 1,
	.line_height = 56, .row_padding = 32,
	.row_min_height = 100,
	.header_height = 100, .banner_height = 64, .home_footer_height = 208,
	.pager_footer_height = 112, .separator_height = 2,
	.mark_read_width = 320, .size_button_width = 112, .bar_button_width = 200,
	.field_gap = 4, .pager_inset = 8, .pager_position_width = 380,
	.list_row_pad = 26, .strip_height = 64,
	.key_height = 112, .key_pitch = 120, .panel_height = 504, .keys_top = 488, .key_px = 38,
    },
};
// clang-format on

constexpr int32_t step_count = (int32_t)(sizeof steps / sizeof steps[0]);

constexpr int32_t index_of(int32_t px)
{
	for (int32_t i = 0; i < step_count; i++)
		if (steps[i].text_px == px)
			return i;
	return -1;
}

static_assert(index_of(UI_SIZE_SMALLEST_PX) == 0 && index_of(UI_SIZE_DEFAULT_PX) > 0 &&
              index_of(UI_SIZE_LARGEST_PX) == step_count - 1);

constinit const struct ui_geometry *current = &steps[index_of(UI_SIZE_DEFAULT_PX)];

} // namespace

int32_t ui_size_count(void)
{
	return step_count;
}

int32_t ui_size_px(int32_t step)
{
	return step >= 0 && step < step_count ? steps[step].text_px : 0;
}

const struct ui_geometry *ui_size_geometry(int32_t px)
{
	const int32_t i = index_of(px);
	return i >= 0 ? &steps[i] : nullptr;
}

int32_t ui_size_resolve(int32_t px)
{
	return index_of(px) >= 0 ? px : UI_SIZE_DEFAULT_PX;
}

int32_t ui_size_next(int32_t px, int32_t delta)
{
	int64_t i = index_of(ui_size_resolve(px)) + (int64_t)delta;
	if (i < 0)
		i = 0;
	if (i >= step_count)
		i = step_count - 1;
	return steps[i].text_px;
}

const struct ui_geometry *ui_size_current(void)
{
	return current;
}

int32_t ui_size_set(int32_t px)
{
	const int32_t resolved = ui_size_resolve(px);
	current = ui_size_geometry(resolved);
	return resolved;
}
