// What the overlay shows: a dark rounded panel with the first record's header line, its date and
// reason, and its two five-row seat tables with tags and amounts.
#pragma once
#include <array>
#include <string_view>
#include <vector>

#include "overlay/seat_tags.h"
#include "platform/desktop.h"
#include "records/record_queries.h"

namespace ostrel {

namespace overlay_colours {
inline constexpr platform::desktop::Rgb kBackground{44, 44, 44};
inline constexpr platform::desktop::Rgb kHeaderAlert{255, 92, 92};
inline constexpr platform::desktop::Rgb kHeaderPlain{102, 204, 0};
inline constexpr platform::desktop::Rgb kText{224, 224, 224};
inline constexpr platform::desktop::Rgb kSeatName{255, 140, 0};
inline constexpr platform::desktop::Rgb kSeatTag{255, 255, 255};
inline constexpr platform::desktop::Rgb kGrid{74, 74, 74};
inline constexpr platform::desktop::Rgb kRowOdd{58, 58, 58};   // rows 1, 3 and 5
inline constexpr platform::desktop::Rgb kRowEven{50, 50, 50};  // rows 2 and 4
}  // namespace overlay_colours

// The header's colour: alert when the reason holds one of the words that mark a listing over
// several days ("三个", "连续", "3个", "期间", "最近"), else plain.
platform::desktop::Rgb header_colour(std::string_view reason);

// Five rows of (seat name, buy amount, sell amount).
using SeatRows = std::array<std::string_view, 15>;

// Draws one seat table from `top` and returns the y below it (top + 120).
int draw_seat_table(platform::desktop::Canvas& canvas, int right, const SeatRows& seats, int top,
                    const SeatTagTable& (*seat_tags)());

// The whole paint: the panel, then the first record of `records` when there is one.
void paint_overlay(platform::desktop::Canvas& canvas, platform::desktop::FontId font,
                   const std::vector<LhbRecord>* records, const SeatTagTable& (*seat_tags)());

}  // namespace ostrel
