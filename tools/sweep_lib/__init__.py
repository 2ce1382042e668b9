"""tools/sweep: runs blocktally over codecs, levels and block sizes, beside
per-block peers from Python's standard library, and writes a CSV file, a
Markdown table and a chart."""
