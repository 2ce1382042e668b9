# The codecs of blocktally and the peers of blocktally-peers, in the order the
# programs show them (usage texts, unknown-name lines, blocktally-peers
# --list). A line: the name as typed on the command line (also the prefix of
# its fuzz targets), the Descriptor defined in its folder beside its hooks,
# and that folder. A new codec is its folder and one line here.
bt_codec(zstd      kZstdDescriptor      src/zstd_codecs)
bt_codec(zstddict  kZstdDictDescriptor  src/zstd_codecs)
bt_codec(zstddate  kZstdDateDescriptor  src/zstd_codecs)
bt_codec(ppmd      kPpmdDescriptor      src/ppmd)
bt_codec(qlfc      kQlfcDescriptor      src/qlfc)

bt_peer(deflate        kDeflateDescriptor        src/peers)
bt_peer(libdeflate     kLibdeflateDescriptor     src/peers)
bt_peer(bzip2          kBzip2Descriptor          src/peers)
bt_peer(xz             kXzDescriptor             src/peers)
bt_peer(lz4            kLz4Descriptor            src/peers)
bt_peer(lz4hc          kLz4hcDescriptor          src/peers)
bt_peer(brotli         kBrotliDescriptor         src/peers)
bt_peer(snappy         kSnappyDescriptor         src/peers)
bt_peer(zstdframe      kZstdFrameDescriptor      src/peers)
bt_peer(zstdframedict  kZstdFrameDictDescriptor  src/peers)
bt_peer(lzo            kLzoDescriptor            src/peers)
bt_peer(isal           kIsalDescriptor           src/peers)
bt_peer(lzf            kLzfDescriptor            src/peers)
bt_peer(zopfli         kZopfliDescriptor         src/peers)
bt_peer(lz4frame       kLz4FrameDescriptor       src/peers)
bt_peer(zstdmin        kZstdMinDescriptor        src/peers)
bt_peer(zstdmindict    kZstdMinDictDescriptor    src/peers)
bt_peer(lz4dict        kLz4DictDescriptor        src/peers)
bt_peer(deflatedict    kDeflateDictDescriptor    src/peers)
