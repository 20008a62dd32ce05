# Every fuzz target: <name> <source> <inputs of a test-build run> <longest input>.
# Its seeds live in fuzz/corpus/<name>. The counts keep each test-build run
# to a few seconds of one core; scripts/fuzz.sh runs the targets at length.
set(BRINDLE_FUZZ_TARGETS
  hex HexFuzz.cpp 5000 256
  settings SettingsFuzz.cpp 5000 2048
  json JsonFuzz.cpp 2500 1024
  dunlin_beacon DunlinBeaconFuzz.cpp 5000 256
  dunlin_reply DunlinReplyFuzz.cpp 5000 512
  qemconn_reply QemConnReplyFuzz.cpp 5000 512
  frames FramesFuzz.cpp 5000 512
  kpx_poll KpxPollFuzz.cpp 5000 64
  receive ReceiveFuzz.cpp 500 1024
  ble_uuid BleUuidFuzz.cpp 5000 64
  html HtmlFuzz.cpp 2500 1024
  conversions ConversionsFuzz.cpp 5000 128
  ndef NdefFuzz.cpp 5000 512
  script_parser ScriptParserFuzz.cpp 1500 4096
  script_run ScriptRunFuzz.cpp 1500 1024
  socket_mobile_packets SocketMobilePacketsFuzz.cpp 5000 512
  bosch_advertisement BoschAdvertisementFuzz.cpp 5000 128
  dunlin_packets DunlinPacketsFuzz.cpp 5000 512
  pexor_readings PexorReadingsFuzz.cpp 250 1024
  driver_license DriverLicenseFuzz.cpp 5000 1024
  xmlrpc_reply XmlRpcReplyFuzz.cpp 2500 2048
  wex_message WexMessageFuzz.cpp 5000 256
  wex_answer_rule WexAnswerRuleFuzz.cpp 2500 512
  tsl_reply TslReplyFuzz.cpp 5000 256
  tsl_answer_rule TslAnswerRuleFuzz.cpp 2500 512
  kt2_frame KT2FrameFuzz.cpp 5000 512
  wq5_response WQ5ResponseFuzz.cpp 5000 256
  kn1_frame KN1FrameFuzz.cpp 5000 1024
  kn2_answer KN2AnswerFuzz.cpp 5000 256
  desfire_parsers DesfireParsersFuzz.cpp 5000 256
  x7713_frame X7713FrameFuzz.cpp 5000 256
  ultraqr6_line UltraQR6LineFuzz.cpp 5000 256
  ultraqr6_answer_rule UltraQR6AnswerRuleFuzz.cpp 2500 512
  cipherlab_lines CipherLabLinesFuzz.cpp 5000 256
  cipherlab_answer_rule CipherLabAnswerRuleFuzz.cpp 2500 512
  pexor_stored_list_watch PexorStoredListWatchFuzz.cpp 2500 512
  pexor_answer_rule PexorAnswerRuleFuzz.cpp 2500 512
  smart_z90_answer_rule SmartZ90AnswerRuleFuzz.cpp 2500 256
  smart_z90_line_answers SmartZ90LineAnswersFuzz.cpp 2500 256
  wq5_answer_rule WQ5AnswerRuleFuzz.cpp 2500 512
  x7713_answer_rule X7713AnswerRuleFuzz.cpp 2500 512
  database_archive DatabaseArchiveFuzz.cpp 300 4096
  kt2_pacs KT2PacsFuzz.cpp 5000 64
  random_interleaving RandomInterleavingFuzz.cpp 300 256)
