#include "device/print/channel_output.h"

#include "device/print_channel.h"

namespace kestrune {
namespace {
int valid(int channel) { return channel >= 0 && channel < channel_count ? channel : 0; }
}  // namespace

void ChannelOutput::print(int channel, STR text) { Pprint(valid(channel), text); }
void ChannelOutput::end_line(int channel) { Pcrlf(valid(channel)); }
void ChannelOutput::flush(int channel) { Pflush(valid(channel)); }

void ChannelOutput::flush_partial_line(int channel) {
  const ChannelEntry& e = Pctrl[valid(channel)];
  if (e.unit && (e.unit->flags & pu::open) && (e.unit->flags & pu::top_pending)) Pflush_line(valid(channel));
}

ChannelOutput& channel_output() {
  static ChannelOutput output;
  return output;
}

}  // namespace kestrune
