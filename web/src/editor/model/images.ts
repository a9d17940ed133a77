// Image layers and the embedded pictures they show.

import type { LottieAnimation, LottieLayer } from "../lottie";
import { embeddedImage, newAssetId } from "./build";
import type { ImageAsset } from "./types";

export function imageAssetOf(
  anim: LottieAnimation,
  layer: LottieLayer,
): (ImageAsset & Record<string, any>) | undefined {
  return (anim.assets ?? []).find((a) => a.id === layer.refId) as any;
}

/** Shows the picture at `scale` percent [x, y] of its pixel size, turning about its centre. */
export function setImageScale(layer: LottieLayer, asset: { w: number; h: number }, scale: [number, number]): void {
  layer.ks.s = { a: 0, k: [scale[0], scale[1], 100] };
  layer.ks.a = { a: 0, k: [asset.w / 2, asset.h / 2, 0] };
}

/**
 * Gives an image layer a new picture. A picture other layers show too is
 * left to them and this layer gets its own. With `keepSize` the new picture
 * is scaled to the width the old one was shown at, keeping the layer's
 * aspect of its scale.
 */
export function replacePicture(
  anim: LottieAnimation,
  layer: LottieLayer,
  mimeType: string,
  base64: string,
  size: { width: number; height: number },
  keepSize: boolean,
): void {
  const old = imageAssetOf(anim, layer)!;
  const shared = anim.layers.some((l) => l !== layer && l.refId === old.id);
  const picture = embeddedImage(shared ? newAssetId(anim, "image") : old.id, mimeType, base64, size);
  const oldShownWidth = old.w * ((layer.ks?.s?.k?.[0] ?? 100) / 100);
  if (shared) anim.assets!.push(picture);
  else Object.assign(old, picture);
  layer.refId = picture.id;
  if (keepSize) {
    const s = (oldShownWidth / size.width) * 100;
    setImageScale(layer, picture, [s, s * ((layer.ks.s?.k?.[1] ?? 100) / (layer.ks.s?.k?.[0] || 100))]);
  }
}
