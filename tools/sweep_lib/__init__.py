"""tools/sweep: runs blocktally over codecs, levels and block sizes, beside
the peers of blocktally-peers, and writes a CSV file, a Markdown table and a
chart."""
