import { Toolkit } from "../registry";
import type { ToolDefinition } from "../types";
import type { EditorServices } from "./common";
import {
  closeProjectTool,
  importAnimationTool,
  listProjectsTool,
  newAnimationTool,
  openProjectTool,
  skillTool,
  updateAnimationTool,
} from "./projectTools";
import {
  addNullLayerTool,
  addShapeLayerTool,
  addTextLayerTool,
  copyLayersTool,
  cutLayersTool,
  deleteLayersTool,
  duplicateLayerTool,
  groupLayersTool,
  layerDetailTool,
  pasteLayersTool,
  reorderLayerTool,
  selectLayersTool,
  setLayerParentTool,
  setLayerSwitchesTool,
  setLayerTimingTool,
  setTransformKeyframeTool,
  ungroupLayerTool,
  updateLayerTool,
} from "./layerTools";
import {
  addKeyframesTool,
  copyKeyframesTool,
  easeKeyframesTool,
  moveKeyframesTool,
  pasteKeyframesTool,
  removeKeyframesTool,
  removeTimelineKeyframesTool,
  setKeyframeCurveTool,
} from "./keyframeTools";
import {
  setLayerAnchorTool,
  setShapeGeometryTool,
  setShapePaintTool,
  setTextKeyframeTool,
  setTextStyleTool,
  splitLayerTool,
} from "./shapeTools";
import { addShapeEffectTool, removeShapeEffectTool, updateShapeEffectTool } from "./effectTools";
import { addLayerEffectTool, removeLayerEffectTool, updateLayerEffectTool } from "./layerEffectTools";
import { listCloudProjectsTool, saveProjectToCloudTool } from "./cloudTools";
import {
  addPencilStrokeTool,
  addPenPathTool,
  bendPathSegmentTool,
  convertShapeToPathTool,
  editPathTopologyTool,
  getPathNodesTool,
  setPenToolTool,
  setShapeGroupTransformTool,
  updatePathNodesTool,
} from "./pathTools";
import { addLayerMaskTool, removeLayerMaskTool, setTrackMatteTool, updateLayerMaskTool } from "./maskTools";
import { addImageLayerTool, editImageLayerTool, importSvgTool, replaceImageTool } from "./imageTools";
import { alignLayersTool, distributeLayersTool } from "./layoutTools";
import { setLayerGradientTool } from "./gradientTools";
import {
  enterPrecompTool,
  exitPrecompTool,
  expandPrecompTool,
  precomposeLayersTool,
  setPrecompTimeTool,
} from "./precompTools";
import {
  editHistoryTool,
  editorStateTool,
  previewTool,
  timelineViewTool,
  type PreviewEncoderFactory,
} from "./viewTools";

export type { EditorServices } from "./common";

/** Every tool of the editor, in the order tools/list shows them. */
export function toolDefinitions(
  services: EditorServices,
  previewEncoder?: PreviewEncoderFactory,
): ToolDefinition<any>[] {
  return [
    skillTool(services),
    listProjectsTool(services),
    listCloudProjectsTool(services),
    openProjectTool(services),
    closeProjectTool(services),
    saveProjectToCloudTool(services),
    editorStateTool(services),
    setPenToolTool(services),
    getPathNodesTool(services),
    newAnimationTool(services),
    layerDetailTool(services),
    importAnimationTool(services),
    updateAnimationTool(services),
    addImageLayerTool(services),
    importSvgTool(services),
    replaceImageTool(services),
    editImageLayerTool(services),
    deleteLayersTool(services),
    duplicateLayerTool(services),
    copyLayersTool(services),
    cutLayersTool(services),
    pasteLayersTool(services),
    reorderLayerTool(services),
    splitLayerTool(services),
    groupLayersTool(services),
    ungroupLayerTool(services),
    setLayerParentTool(services),
    precomposeLayersTool(services),
    enterPrecompTool(services),
    exitPrecompTool(services),
    expandPrecompTool(services),
    alignLayersTool(services),
    distributeLayersTool(services),
    setShapeGeometryTool(services),
    setShapeGroupTransformTool(services),
    setShapePaintTool(services),
    setTextStyleTool(services),
    setPrecompTimeTool(services),
    addShapeEffectTool(services),
    updateShapeEffectTool(services),
    removeShapeEffectTool(services),
    setTextKeyframeTool(services),
    copyKeyframesTool(services),
    pasteKeyframesTool(services),
    setKeyframeCurveTool(services),
    addNullLayerTool(services),
    selectLayersTool(services),
    setLayerSwitchesTool(services),
    setLayerTimingTool(services),
    timelineViewTool(services),
    addLayerEffectTool(services),
    updateLayerEffectTool(services),
    removeLayerEffectTool(services),
    addShapeLayerTool(services),
    addPenPathTool(services),
    addPencilStrokeTool(services),
    updatePathNodesTool(services),
    bendPathSegmentTool(services),
    convertShapeToPathTool(services),
    editPathTopologyTool(services),
    addTextLayerTool(services),
    updateLayerTool(services),
    setLayerGradientTool(services),
    setLayerAnchorTool(services),
    addKeyframesTool(services),
    removeKeyframesTool(services),
    setTransformKeyframeTool(services),
    moveKeyframesTool(services),
    easeKeyframesTool(services),
    removeTimelineKeyframesTool(services),
    addLayerMaskTool(services),
    updateLayerMaskTool(services),
    removeLayerMaskTool(services),
    setTrackMatteTool(services),
    previewTool(services, previewEncoder),
    editHistoryTool(services),
  ];
}

export function createToolkit(services: EditorServices, previewEncoder?: PreviewEncoderFactory): Toolkit {
  return new Toolkit(toolDefinitions(services, previewEncoder));
}
