// Declarations of qtlimp.js.

/** A decoded QTL picture. */
export interface QtlPicture {
  width: number;
  height: number;
  /** 256 entries of red, green and blue: 768 bytes. */
  palette: Uint8Array;
  /** One palette index a pixel, rows top-down, none padded: width × height bytes. */
  pixels: Uint8Array;
  /** The picture's comment (code page 932 decoded, LF line breaks); "" for none. */
  comment: string;
}

/** What the head of a QTL picture says. */
export interface QtlInfo {
  width: number;
  height: number;
  comment: string;
}

/** What decodeQtl and readQtlInfo throw for a picture that does not open. */
export interface QtlError extends Error {
  /** The plug-in's result code: 3 broken, 6 ends too early, 4 too large or no memory. */
  code: 3 | 4 | 6 | number;
}

/** The build of the decoder that runs here. */
export const qtlBuild: 'simd' | 'scalar';

/** Whether the first bytes of a file (3 or more) begin as a QTL picture does. */
export function isQtl(head: Uint8Array): boolean;

/** Decodes a whole QTL picture; throws a QtlError when it does not open. */
export function decodeQtl(bytes: Uint8Array): QtlPicture;

/** Reads the size and comment, checking the head as decodeQtl does, without the pixels. */
export function readQtlInfo(bytes: Uint8Array): QtlInfo;

/** The picture as RGBA bytes, 4 a pixel, every pixel opaque, rows top-down. */
export function toRGBA(picture: QtlPicture): Uint8ClampedArray;

/** The picture as an ImageData for a canvas (where ImageData exists). */
export function toImageData(picture: QtlPicture): ImageData;
