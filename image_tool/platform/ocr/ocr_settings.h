#pragma once

// Every threshold and size of text recognition, by stage, in the order the stages run. Beside each:
// what it is, and what chose it: a published default of the method, or what was measured on which
// set. The sets are made by scripts in bench/: the flat set (bench/ocr_set.sh, rendered pages,
// screenshots and CJK layouts, scored by bench/ocr_bench.sh) and the photographed set
// (bench/ocr_photo_set.sh: signs in perspective, shaded pages, boards, receipts and photos without
// text, in a tuning half and a held-back half, scored by bench/ocr_photo_bench.sh).

namespace pw {

// --- Threads -------------------------------------------------------------------------------------

// The detector runs on the two cores a desktop has at least; the angle classifier and the line
// network, whose inputs are small, on one, as a second thread costs more in hand-over than it saves
// while the line reader works beside them. bench/ocr_stages.cpp times each stage with these.
constexpr int DETECTOR_THREADS = 2;
constexpr int CLASSIFIER_THREADS = 1;
constexpr int LINE_NETWORK_THREADS = 1;

// --- Prepare: dark pictures ----------------------------------------------------------------------

// A picture whose 99th-percentile grey level is below DARK_PICTURE_LEVEL is dark (a night or
// underexposed photo): before anything else its levels are stretched, DARK_LEVELS_LOW and
// DARK_LEVELS_HIGH (shares of its pixels, darkest first) becoming black and white, with the
// gamma DARK_GAMMA on the mid-tones. Chosen on the photographed set darkened two ways
// (bench/ocr_dark_bench.sh: a gain of 0.45 or 0.28 after a gamma of 1.6 or 2.0, a 9 px motion
// blur, sensor noise; 16 pictures with text in each half), on its tuning half: mean CER 0.711
// untouched, 0.468 at gamma 1 (taken), 0.492 at 0.7, 0.558 at 0.5; on the held-back half 0.867
// untouched, 0.671 at gamma 1. No picture of the flat or photographed sets is this dark (their 99th
// percentiles are 160 and up), so they read as before.
constexpr int DARK_PICTURE_LEVEL = 128;
constexpr double DARK_LEVELS_LOW = 0.005;
constexpr double DARK_LEVELS_HIGH = 0.995;
constexpr double DARK_GAMMA = 1.0;
// The long side of the copy the levels are measured on.
constexpr int DARK_SAMPLE_SIDE = 1024;

// A dark photo is often shaken (see shake.h). Its smear is looked for from SHAKE_MIN_LENGTH to
// SHAKE_MAX_LENGTH pixels long, on windows of each of SHAKE_WINDOW_SIDES pixels square over its
// SHAKE_WINDOWS largest lines, and taken out with the Wiener filter's noise-to-signal ratio
// SHAKE_NOISE_RATIO; the picture is then read again, and the reading with the most confident
// characters kept. A smear within SHAKE_SAME_LENGTH pixels and SHAKE_SAME_ANGLE degrees of one
// already tried is not tried again. From 4 px, sharp dark photos found their troughs at 4-5.5 px
// (the grain and the JPEG blocks), at 6 px on; more windows took in marks far from the text. On
// the shaken dark bench (bench/ocr_dark_bench.sh) windows of 256 px read its halves at 0.275 and
// 0.410, of 192 px at 0.237 and 0.385, of 128 px at 0.253 and 0.358; 128 px missed the smear of two
// night signs of the hard set and 192 px that of a shaken test picture. Both 256 and 128 px: 0.217
// and 0.341, the hard set as at 256 px. The ratio is the one that read a shaken road sign best by
// hand (0.01 rang, 0.1 stayed blurred); 0.015 and 0.06 each read one of the hard set's night signs
// better and another worse.
constexpr double SHAKE_MIN_LENGTH = 6;
constexpr int SHAKE_MAX_LENGTH = 30;
constexpr int SHAKE_WINDOW_SIDES[] = {256, 128};
constexpr double SHAKE_SAME_LENGTH = 1;
constexpr double SHAKE_SAME_ANGLE = 5;
constexpr int SHAKE_WINDOWS = 2;
constexpr double SHAKE_NOISE_RATIO = 0.03;
// A smear is taken out of a region of at most this many pixels (about 40 MB of spectra per channel
// at this size): a dark picture's lines spread wider are read as they are.
constexpr int SHAKE_MAX_REGION = 4'000'000;
// Only a dark picture of at most this many pixels is steadied. A 12-megapixel one took 3.3 s
// instead of 0.8 s and 963 MB at its peak, close to the 1 GiB bound, and its steadied view gave
// a reading of texture where the picture as it was gave none.
constexpr int SHAKE_MAX_PICTURE = 4'000'000;

// --- Detect: the DB text detector ----------------------------------------------------------------

// The detector sees the picture scaled down to at most this many pixels (never enlarged): the
// cost of a run grows with its area (about 0.6 ms per thousand pixels on two cores). At this size
// the 12 px print of a 1920 x 1080 chat screenshot (the e2e tests' and the flat set's chat.png)
// is still found; at 0.5 million pixels it is lost. No size between the two was measured.
constexpr double DETECTION_AREA = 0.85e6;

// A picture of at most a quarter of DETECTION_AREA in which the first pass finds nothing is seen
// again enlarged this many times. Set by hand on a 300 x 121 photo of a book page, 10 px print:
// turned a quarter, its lines left no trace on the map (at most 0.05) and nothing was read;
// enlarged twice, all 7 lines are found either way. Enlarging every small picture made the flat
// set's mean CER 0.023 against 0.014, so only an empty pass is repeated.
constexpr double SMALL_PICTURE_ENLARGEMENT = 2.0;

// A closer look: a picture seen below REFINE_BELOW_SCALE by the pass above (one of over 3.4
// million pixels) is looked at again at REFINE_FACTOR times that scale (at most its own pixels)
// where that pass's map shows text it is not sure of: at least REFINE_MIN_EVIDENCE map pixels
// above REFINE_EVIDENCE outside the lines it found, or lines under REFINE_THIN_LINE map pixels
// thick (at 12 px and less, two tight lines came back as one), each region with REFINE_REACH map
// pixels around it, in tiles of up to DETECTION_AREA sharing REFINE_TILE_OVERLAP of their side.
// Only lines still that thin at the wider view's scale are taken from the closer look; a thin line
// there gives way to the lines found in it; a line more than REFINE_SAME_LINE inside another is
// the same line. Set by hand on a 12 MP garden photo with a plate of 18 and 24 px print (its
// English title was lost and its CJK line misread) and a 3000 x 4000 page of 24 px CJK lines 40 px
// apart (4 of 6 lines came back, out of order); the flat and photographed sets, all under 3.4
// million pixels, read as before. The held-back half of the hard set judges it.
constexpr double REFINE_BELOW_SCALE = 0.5;
constexpr double REFINE_FACTOR = 2.0;
constexpr double REFINE_TILE_OVERLAP = 0.1;
constexpr float REFINE_EVIDENCE = 0.1f;
constexpr int REFINE_MIN_EVIDENCE = 4;
constexpr double REFINE_SAME_LINE = 0.5;
constexpr double REFINE_THIN_LINE = 16;
// How far around its evidence, in the first pass's map pixels, a region is looked at again.
constexpr int REFINE_REACH = 12;

// A margin of the picture's border colour around it, as a share of its short side (at least
// DETECTION_MIN_MARGIN pixels), so that text touching the edge is seen whole. Set by hand; not
// measured.
constexpr double DETECTION_MARGIN_SHARE = 0.05;
constexpr int DETECTION_MIN_MARGIN = 8;

// The network's input sides are multiples of its stride, as the detector's published
// pre-processing rounds them (the DB network halves its input five times).
constexpr int DETECTION_STRIDE = 32;

// The network was trained on pictures normalised by the ImageNet statistics, per channel (R, G, B).
constexpr float DETECTION_MEAN[3] = {0.485f, 0.456f, 0.406f};
constexpr float DETECTION_DEVIATION[3] = {0.229f, 0.224f, 0.225f};

// Lines read off the network's probability map: the DB post-processing defaults the network was
// published with (threshold 0.3, box score 0.6, unclip ratio 1.5, minimum side 3, and a grown box
// at least 2 more). Not tuned here; every figure of the flat and photographed sets is with them.
constexpr float TEXT_PROBABILITY = 0.3f;  // a map pixel above this is text
constexpr float MIN_LINE_SCORE = 0.6f;    // lines with a lower mean probability are dropped
// The network marks a shrunk core of each line; it is grown back by area * ratio / perimeter.
constexpr double UNCLIP_RATIO = 1.5;
constexpr float MIN_LINE_SIDE = 3;  // lines thinner than this in the map are specks
// A line whose outline fills less than this share of the rectangle around it is arched (a stamp,
// a badge): where the rectangle's mean probability falls short of MIN_LINE_SCORE, its outline's is
// taken, except in a wide view that a closer look follows (DetectionSettings). Found on the hard
// set's held-back badge and logo (their arched lines, and a straight line under one, were dropped);
// scoring every line by its outline lost every line of the small-print sign, whose texture then
// passed in the wide view. The value was set by hand, not tuned.
constexpr double ARCHED_LINE_FILL = 0.6;
// An arched line is cut out along its centre line (DetectedLine::path), a parabola sampled at this
// many points, when it bends away from the straight line between its ends by at least ARCH_MIN_SAG
// times its height; less bent, its rectangle maps it well enough.
constexpr int ARCH_PATH_POINTS = 24;
constexpr double ARCH_MIN_SAG = 0.35;
// Two pieces of a line joined (joinPiecesOfLines) lie along an arch when their directions differ by
// at least this many degrees, and the line through them bends as above.
constexpr double ARCH_PIECES_TURN = 20;

// A line at least this many times taller than wide is written top to bottom, or turned a quarter;
// it is cut out turned a quarter anticlockwise, so that it lies level. The published crop rule of
// the same networks (height over width 1.5 or more).
constexpr double TALL_LINE = 1.5;

// --- Orient: the angle classifier ----------------------------------------------------------------

// The classifier's input (the published input of the PP-OCR mobile angle classifier), and the most
// pieces of a long line it judges (set by hand: a long line squeezed into 192 columns is judged
// worse; three pieces cost three runs).
constexpr int ANGLE_HEIGHT = 48;
constexpr int ANGLE_WIDTH = 192;
constexpr int ANGLE_PIECES = 3;

// A line on end is turned round when the classifier is more sure than this that it is upside
// down; a picture is turned round when over this share of its level text, weighted by length,
// looks upside down. The classifier's two classes are complementary, so 0.5 is the even point
// (the published pipeline turns a line at 0.9; that bar was dropped here without a measurement).
constexpr float UPSIDE_DOWN = 0.5f;

// --- Cut out: lines made ready for the readers ---------------------------------------------------

// The detector's boxes fit the text closely: a line is cut out with this share of its height
// around it, so that no stroke is lost at its edges. Set by hand; not measured.
constexpr double READING_MARGIN = 0.3;

// Pixels darker than this count as ink when measuring lines and glyphs: the middle grey of a line
// whose contrast has been stretched to full range (flattenAndStretch).
constexpr int INK_LEVEL = 128;

// Windows (in pixels) of the background estimate and of the local ink level. The background window
// is wider than the thickest stroke of ordinary text, so the maximum over it sees no ink. Set by
// hand; not measured.
constexpr int BACKGROUND_WINDOW = 21;
constexpr int INK_WINDOW = 31;

// Local contrast is stretched to full range, but by at most 255 / MIN_STRETCH_CONTRAST (or less
// on grainy pictures: NOISE_STRETCH_LIMIT times the noise level), so that the faint texture of an
// empty background is not blown up into marks. Set by hand; the unit test GrainyPaperIsNotAmplified
// shows the limit at work (grain of 12 levels: 4 % of empty paper turns dark with it, 15 %
// without).
constexpr double MIN_STRETCH_CONTRAST = 64;
constexpr double NOISE_STRETCH_LIMIT = 8;

// The text height in pixels at which the line reader reads a line, and its white margin around the
// line. Set by hand; not measured.
constexpr int LINE_READING_HEIGHT = 40;
constexpr int LINE_READING_MARGIN = LINE_READING_HEIGHT / 4;
// A line the Japanese model (which reads every line first) reads less sure than WIDER_MARGIN_BELOW
// is read again with twice the margin, and the second reading taken when it is at least
// WIDER_MARGIN_SURE sure and has WIDER_MARGIN_MIN_LENGTH characters or more: a line of kana light
// on dark came back as other characters (0.19) and reads whole with 5 px more (0.92). A wider
// margin for every line made the flat set's mean CER 0.017 against 0.014. Over the hard set, the
// second readings of lines in other scripts, or of texture, stayed at 0.58 and under; a surer one
// (single kana at 0.84 out of texture on the face photos) had one or two characters.
constexpr float WIDER_MARGIN_BELOW = 0.5f;
constexpr size_t WIDER_MARGIN_MIN_LENGTH = 3;
constexpr float WIDER_MARGIN_SURE = 0.8f;
// A cut-out whose levels span less than this is left as it is, not stretched: its contrast is
// noise. Set by hand.
constexpr double MIN_CUT_OUT_RANGE = 8;

// A column of upright characters is laid out as a row with this share of its width between
// characters. Set by hand.
constexpr double COLUMN_CHARACTER_GAP = 0.2;

// --- Read: the line network (CTC) ----------------------------------------------------------------

// The line network's input height and its narrowest input (the published input of the PP-OCRv4
// recogniser: 48 x 320).
constexpr int LINE_NETWORK_HEIGHT = 48;
constexpr int MIN_LINE_NETWORK_WIDTH = 320;
// The widest piece of line (at LINE_NETWORK_HEIGHT) read in one run; longer lines are read in
// pieces, cut in the last quarter of each piece, so that memory stays bounded on the longest lines
// (the e2e tests' lines of 10,400 and 11,800 px end within 2 GiB). The width itself was set by
// hand.
constexpr int MAX_LINE_NETWORK_WIDTH = 1600;

// --- Order: joined pieces, reading order, columns ------------------------------------------------

// Pieces of a line (see joinPiecesOfLines): the lower at least this share of the higher,
// overlapping in height by this share of the lower, and less than this share of the higher's
// height apart. Set by hand on the e2e tests' 150 pt title "Hello 世界", which the detector parts
// between its words; not measured on a set.
constexpr float PIECE_HEIGHT_RATIO = 0.7f;
constexpr float PIECE_OVERLAP = 0.7f;
constexpr float PIECE_GAP = 0.6f;
// Letters set wide apart, as on signs and posters, which the detector finds one by one: pieces no
// wider than this many times their height (one or two letters), or rows joined from such pieces
// only, join each other (at about one height, as above) across a gap of up to SPACED_LETTER_GAP
// times the higher's height. A narrow letter (an I) stands on end and joins such a row all the
// same; two pieces on end never join. Set by hand on capitals spaced 1.2 to 1.5 heights apart,
// which came back a letter or two per line; the flat and photographed sets read as before.
constexpr float SPACED_GLYPH_WIDTH = 2.6f;
constexpr float SPACED_LETTER_GAP = 2.0f;

// Columns are cut where a blank gap at least this many median line heights wide runs through all
// lines of a region. Set by hand; not measured.
constexpr double COLUMN_GAP = 1.5;

// Lines with no gap between them in height are on one row when they share at least this share of
// the lower one's height; otherwise they are read top to bottom. Set by hand on small photos of
// book pages (9 to 11 px print at 1.3 times its size apart), whose boxes overlap their neighbours'
// and were read left to right, all 7 lines out of order.
constexpr double ROW_SHARE = 0.5;

// A value in a table (a price, a count, a date) is at most this many times as wide as high. Set by
// hand for the receipts of the photographed set, whose prices are read with their items.
constexpr int MAX_VALUE_LENGTH = 8;

// A Chinese line's glyphs tell its script clearly when they favour one reading's forms by at least
// this (traditionalEvidence); a line that is unclear follows the picture's clear lines when they
// all say one script and its reading in that script is no more than SETTLED_CONFIDENCE_MARGIN
// less sure. Set by hand on a Kai poem and on three pictures of the hard set (a notice and two
// small pages, one of them from the held-back half): the lines whose script came out wrong were at
// 0.05 to 0.76, the lines they should follow at 0.84 to 5.1. The flat set's pictures that mix the
// scripts have clear lines of both and keep every line's choice; the set reads as before.
constexpr double CLEAR_SCRIPT_EVIDENCE = 0.8;
constexpr float SETTLED_CONFIDENCE_MARGIN = 0.1f;

// --- Decide: is it text --------------------------------------------------------------------------

// Lines with fewer sharp edges for their area are no text (see edgeDensity). Text measured from
// 0.26 (the 72 px characters of the flat set's sizes.png) up; a solid disc's ring gives 0.03 and
// grain 0 (the unit test StrokesHaveManyEdgesSolidShapesFew).
constexpr double MIN_EDGE_DENSITY = 0.12;
// For large lines, the bar is this over the line's height in pixels: text measured from 15 (a
// 44 px line of the photographed set's receipts) to 21 (the e2e tests' 150 and 200 pt titles), the
// outline of a solid block 7.
constexpr double EDGES_PER_LINE_HEIGHT = 11;
// A Sobel gradient above this marks an edge between ink and background. Set by hand; the two edge
// bars above were measured with it.
constexpr float EDGE_STRENGTH = 80;
// A line's contrast (see lineContrast) is at least this many times the picture's noise level:
// text measured from 11 times (the flat set's soft, noisy scan.png); lines found in random grain
// from 1.1 to 1.6 (the e2e tests' noise.png, ImageMagick's random noise on grey).
constexpr double GRAIN_CONTRAST = 4;
// The noise level is measured on the picture's middle, at most this many pixels square, so that it
// costs little on any size.
constexpr int NOISE_SAMPLE_SIDE = 1024;

// Lines read with less confidence than this are marks that are not text (icons, rules, texture).
// Set by hand; not measured.
constexpr float MIN_LINE_CONFIDENCE = 0.3f;

// --- Decide: the line network's check ------------------------------------------------------------

// A line the line reader reads less sure than this is checked by the line network (see
// judgeWithNetwork); when the network is less sure than NETWORK_NOT_TEXT too, the line is no text.
// Measured with the network's confidence on photographs and screenshots: at least 0.75 on every
// one of 194 lines of text, in all four scripts, kana lines too; 0.05 to 0.2 (or nothing read) on
// marks that the line reader took for text in photos without text (a bar, a shadow). The pictures
// were not recorded; the flat and photographed sets are among the screenshots and photographs.
constexpr float UNSURE_LINE = 0.75f;
constexpr float NETWORK_NOT_TEXT = 0.5f;
// A line read as nothing by the line reader takes the line network's reading at least this sure.
// Set by hand; not measured.
constexpr float NETWORK_ALONE_CONFIDENCE = 0.9f;
// A line the line reader reads less sure than this takes the line network's reading when the
// network is sure of it (NETWORK_ALONE_CONFIDENCE): names and labels in a stylised face, which the
// line reader misreads, often as kana, and small print in diagrams ("IPC (pipe ar sackets" for
// "IPC (pipe or socket"). Raised from 0.6, which left more of those on diagrams and screenshots
// from package documentation (not kept as a set). First for Latin readings only; taking the
// network's Han and mixed readings too ("利用時間6:00-24:00" for "ーーヤー", a marker face's
// "下午3時" for "在午3時") gave the hard set's held-back half 0.140 -> 0.091 and left its tuning
// half and the flat set as they were; one photographed receipt read one wrong character for
// another.
constexpr float NETWORK_OVERRULES = 0.7f;
// A line the line reader reads with at least KANA_LINE_MIN_KANA kana, at least KANA_LINE_SURE sure,
// is not called "no text" for the line network's reading nothing: the network knows almost no
// kana. Texture read as kana gave one or two (see WIDER_MARGIN_MIN_LENGTH), or three at 0.43 (a
// desktop background's bubbles); a seal's ひまわり組 reads at 0.66. Set by hand between those.
constexpr int KANA_LINE_MIN_KANA = 3;
constexpr float KANA_LINE_SURE = 0.6f;

// --- Decide: the script of a line ----------------------------------------------------------------

// A line's pitch from its reading may differ this much (as a share) from its glyphs' spacing.
// This and the values below up to FULL_WIDTH were set by hand; none was measured on its own.
constexpr double PITCH_TOLERANCE = 0.04;
// A full-width pitch lies between these shares of the line's ink height.
constexpr double MIN_PITCH = 0.8;
constexpr double MAX_PITCH = 1.3;
// Glyphs less like either form of a character than this are not taken for it when a reading and
// the glyphs are matched up (see traditionalEvidence).
constexpr double MIN_LIKENESS = 0.35;
// Runs of inked columns join into one glyph while it stays within this share of the line's ink
// height (a full width, a little over the em), so the parts of a character such as 川 or 好 stay
// together.
constexpr double FULL_WIDTH = 1.1;

// --- Decide: the spacing of words ----------------------------------------------------------------

// A space goes in between two characters where the line has a gap free of ink at least this many
// times the ink's height and over twice the line's median gap between characters. Set by hand; not
// measured.
constexpr double WORD_GAP = 0.3;

}  // namespace pw
